/*
 * Writes a new file under a staging name and removes it unless finish() succeeds. An open `fd`
 * marks the file as unfinished, which is what the destructor goes by. Appending and truncating
 * keep the descriptor's position at `length`, and overwriting leaves it there, so the three can be
 * mixed before finish().
 */
#include "files/StagedFile.h"

#include "Paths.h"
#include "files/Descriptors.h"
#include "files/Errors.h"
#include "files/Read.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace trimly {

StagedFile::StagedFile(const QString& staged, const QString& shownAs) : name(pathBytes(staged)), shownAs(shownAs)
{
    fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(errno);
    limit = takeWriteLimit();   // the test hook counts the whole file
}

StagedFile::~StagedFile()
{
    if (fd >= 0) {
        ::close(fd);
        ::unlink(name.constData());
    }
}

void StagedFile::append(const char* data, qint64 size)
{
    if (!writeAll(fd, data, size, limit))
        fail(errno);
    length += size;
    // On to the disk as it grows, so that the flush at the end waits for
    // the last few megabytes only.
    if (length - flushed >= flushStep) {
        ::sync_file_range(fd, flushed, length - flushed, SYNC_FILE_RANGE_WRITE);   // starts the write-back; a hint
        flushed = length;
    }
}

void StagedFile::overwrite(qint64 offset, const char* data, qint64 size)
{
    // Only bytes already written may be replaced, as writing past the end would grow the file
    // without `length` knowing. Subtracting avoids the overflow that offset + size could run into.
    if (offset < 0 || size > length - offset)
        fail(EINVAL);
    if (limit >= 0 && size > limit)
        fail(ENOSPC);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(std::min<qint64>(size, 1 << 20)), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : EIO);
        if (limit >= 0)
            limit -= n;
        data += n;
        offset += n;
        size -= n;
    }
}

void StagedFile::truncate(qint64 size)
{
    // ftruncate does not move the write position; without the seek the next append would leave a
    // gap of zeros.
    if (size < 0 || size > length || ::ftruncate(fd, size) != 0 || ::lseek(fd, size, SEEK_SET) != size)
        fail(errno ? errno : EINVAL);
    length = size;
    // Kept at or below `length`, or the next write-back would start late and skip the rewritten
    // bytes.
    flushed = std::min(flushed, size);
}

void StagedFile::finish()
{
    int error = 0;
    if (::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    // Set before failing, so that the destructor neither closes the descriptor again nor removes a
    // finished file.
    fd = -1;
    if (error) {
        ::unlink(name.constData());
        fail(error);
    }
}

void StagedFile::alter(const std::function<QByteArray(QByteArray)>& with)
{
    const QByteArray altered = with(readWholeFile(pathFromBytes(name)));
    // Emptied first, so that a shorter result leaves no tail of the old bytes.
    truncate(0);
    append(altered.constData(), altered.size());
}

void StagedFile::fail(int error)
{
    cannotWrite(shownAs, error);
}

} // namespace trimly
