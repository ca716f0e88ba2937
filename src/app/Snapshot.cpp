#include "app/Snapshot.h"

#include "Engine.h"
#include "files/NewFile.h"
#include "files/Staging.h"
#include "Paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace trimly {

namespace {

// Where a path really leads: links and "." / ".." resolved, also for a file
// that does not exist yet (through its folder).
QString resolved(const QString& path)
{
    const QString clean = cleanPath(path);
    if (char* real = ::realpath(pathBytes(clean).constData(), nullptr)) {
        const QString out = pathFromBytes(QByteArrayView(real));
        std::free(real);
        return out;
    }
    if (char* real = ::realpath(pathBytes(parentOf(clean)).constData(), nullptr)) {
        const QString out = pathFromBytes(QByteArrayView(real)) + QLatin1Char('/') + lastComponent(clean);
        std::free(real);
        return out;
    }
    return clean;
}

bool isPngFile(const QString& path)
{
    const int fd = ::open(pathBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[8] = {};
    const bool png = ::read(fd, head, 8) == 8 && QByteArray(head, 8) == QByteArray("\x89PNG\r\n\x1a\n", 8);
    ::close(fd);
    return png;
}

} // namespace

std::optional<QString> snapshotRefusal(const QString& project, const QString& png)
{
    const QString from = resolved(project);
    const QString to = resolved(png);
    const FileStatus target = statusOf(to);
    const bool inside = to == from || (statusOf(from).directory && to.startsWith(from + QLatin1Char('/')));
    if (!inside && (!target.exists || (target.regular && isPngFile(to))))
        return std::nullopt;
    const QString name = readable(lastComponent(png));
    if (!inside)
        return pick(QStringLiteral("“%1” is not a PNG image, and a snapshot only replaces a PNG image. Choose another file for the image.").arg(name),
                    QStringLiteral("“%1” bir PNG görüntüsü değil; anlık görüntü yalnızca bir PNG görüntüsünün yerine yazılır. Görüntü için başka bir dosya seç.").arg(name));
    return pick(QStringLiteral("The image would replace or go inside what it shows: “%1”. Choose another file for the image.").arg(name),
                QStringLiteral("Görüntü, gösterdiği şeyin yerine ya da içine yazılırdı: “%1”. Görüntü için başka bir dosya seç.").arg(name));
}

bool writeImageFile(const QString& png, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return false;
    const QString target = cleanPath(png);
    const QString temporary = temporaryNameFor(target);
    try {
        writeNewFile(temporary, bytes);
    } catch (const EngineError&) {
        return false;
    }
    if (::rename(pathBytes(temporary).constData(), pathBytes(target).constData()) != 0) {
        removeItem(temporary);
        return false;
    }
    return true;
}

} // namespace trimly
