/*
 * Makes staging names, recognizes them, and removes files or whole folder trees. The maker and the
 * test must agree on prefix, length and letters, because the clean-up deletes whatever passes the
 * test and is old enough. Removal goes down through open folder descriptors instead of rebuilt
 * paths and gives up quietly on errors.
 */
#include "files/Staging.h"

#include "Paths.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace trimly {

namespace {

// Removes what `name` names inside the open folder `dir`, without following links.
void removeAt(int dir, const char* name)
{
    // Unlinking a folder fails with EISDIR on Linux and EPERM elsewhere; only these two lead on to
    // the folder branch.
    if (::unlinkat(dir, name, 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        // Once fdopendir succeeds the stream owns `fd` and closedir closes it; only when it fails
        // must `fd` be closed directly.
        if (DIR* d = ::fdopendir(fd)) {
            // Names are copied out first, since removing entries during the listing could disturb
            // it and readdir may reuse its entry.
            std::vector<QByteArray> names;
            while (const dirent* entry = ::readdir(d))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.emplace_back(entry->d_name);
            for (const QByteArray& n : names)
                removeAt(::dirfd(d), n.constData());
            ::closedir(d);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(dir, name, AT_REMOVEDIR);
}

bool isStagingName(const char* name)
{
    constexpr char prefix[] = ".ztrimly-";
    // sizeof counts the closing zero, so the prefix is 9 characters and a full name 19.
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0 || std::strlen(name) != sizeof prefix - 1 + 10)
        return false;
    for (const char* c = name + sizeof prefix - 1; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

} // namespace

QString temporaryNameFor(const QString& final)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    // bounded(36) gives 0 to 35, which covers the 26 letters and 10 digits but not the closing
    // zero.
    for (int i = 0; i < 10; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::system()->bounded(36)]);
    return parentOf(final) + QStringLiteral("/.ztrimly-") + suffix;
}

void removeStaleStaging(const QString& folder, qint64 ageSeconds)
{
    DIR* dir = ::opendir(pathBytes(folder).constData());
    if (!dir)
        return;
    const time_t now = ::time(nullptr);
    std::vector<QByteArray> stale;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st{};
        // The age is that of the entry itself, not of a link's target. A folder's time changes
        // when entries are added or removed in it, not when a file inside is written to.
        if (isStagingName(entry->d_name) && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            now - st.st_mtime > ageSeconds)
            stale.emplace_back(entry->d_name);
    }
    for (const QByteArray& name : stale)
        removeAt(::dirfd(dir), name.constData());
    ::closedir(dir);
}

void removeItem(const QString& path)
{
    // AT_FDCWD lets a relative path start from the working directory; an absolute one is used as
    // it stands.
    removeAt(AT_FDCWD, pathBytes(path).constData());
}

} // namespace trimly
