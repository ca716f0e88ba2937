#include "files/NewFile.h"

#include "Paths.h"
#include "files/Descriptors.h"
#include "files/Errors.h"
#include "files/Place.h"
#include "files/StagedFile.h"
#include "files/Staging.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trimly {

namespace {
std::atomic<qint64> failAfter{-1};
} // namespace

qint64 takeWriteLimit()
{
    return failAfter.exchange(-1);
}

void failWritesAfterForTesting(qint64 bytes)
{
    failAfter.store(bytes);
}

void writeNewFile(const QString& path, const QByteArray& bytes)
{
    writeNewFile(path, [&](NewFile& file) { file.append(bytes.constData(), bytes.size()); });
}

void writeNewFile(const QString& path, const std::function<void(NewFile&)>& fill)
{
    const QString temporary = temporaryNameFor(path);
    {
        StagedFile file(temporary, path);
        fill(file);
        file.finish();
    }
    try {
        moveIntoPlace(temporary, path);
    } catch (...) {
        ::unlink(pathBytes(temporary).constData());
        throw;
    }
    flushToDisk(parentOf(path));
}

void writeTemporaryFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = pathBytes(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        cannotWrite(path, errno);
    const bool ok = writeAll(fd, bytes.constData(), bytes.size());
    const int error = errno;
    if (::close(fd) != 0 || !ok) {
        ::unlink(name.constData());
        cannotWrite(path, ok ? EIO : error);
    }
}

void makeDirectory(const QString& path, const QString& shownAs)
{
    if (::mkdir(pathBytes(path).constData(), 0777) != 0)
        cannotCreateFolder(shownAs.isEmpty() ? path : shownAs, errno);
}

} // namespace trimly
