/*
 * Finds files by name in an index built once. The first search walks the roots in order, all
 * drawing on one budget, and maps each name to its paths; later searches only look there, so files
 * added since are not found. Sizes are not indexed but asked of the file system at each search.
 */
#include "files/Search.h"

#include "Engine.h"
#include "Paths.h"
#include "files/Read.h"

#include <sys/stat.h>

namespace trimly {

namespace {

std::optional<qint64> sizeOf(const QString& path)
{
    struct stat st{};
    if (::stat(pathBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return qint64(st.st_size);
}

} // namespace

QString fileNameOf(const QString& statedPath)
{
    // Without a separator both searches give -1, so the cut is at 0 and the whole text is the
    // name.
    const qsizetype cut = std::max(statedPath.lastIndexOf(QLatin1Char('/')), statedPath.lastIndexOf(QLatin1Char('\\')));
    return statedPath.mid(cut + 1);
}

void NameSearch::walk(const QString& folder, int depth)
{
    QStringList names;
    try {
        names = listDirectory(folder);
    } catch (const EngineError&) {
        return;   // a folder that cannot be listed holds nothing found
    }
    for (const QString& name : names) {
        if (--budget < 0)
            return;
        const QString path = folder + QLatin1Char('/') + name;
        const FileStatus status = statusOf(path);
        if (status.regular)
            files.insert(name, path);
        else if (status.directory && !status.link && depth > 0 && !name.startsWith(QLatin1Char('.')))
            walk(path, depth - 1);
    }
}

std::optional<QString> NameSearch::find(const QString& name, std::optional<qint64> size)
{
    if (name.isEmpty())
        return std::nullopt;
    if (!listed) {
        listed = true;
        for (const Root& root : roots)
            if (statusOf(root.folder).directory)
                walk(root.folder, root.depth);
    }
    std::optional<QString> found;
    for (auto it = files.constFind(name); it != files.constEnd() && it.key() == name; ++it) {
        // A file that has vanished has no size, which differs from the one asked for, so it is
        // passed over.
        if (size && sizeOf(*it) != size)
            continue;
        // Overlapping roots can list one path twice; that still counts as one file.
        if (found && *found != *it)
            return std::nullopt;
        found = *it;
    }
    return found;
}

} // namespace trimly
