#include "files/Descriptors.h"

#include "files/Errors.h"
#include "Paths.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trimly {

bool writeAll(int fd, const char* data, qint64 size, qint64& limit)
{
    while (size > 0) {
        qint64 chunk = std::min<qint64>(size, 1 << 20);
        if (limit >= 0 && chunk > limit) {
            if (limit == 0) {
                errno = ENOSPC;
                return false;
            }
            chunk = limit;
        }
        const ssize_t n = ::write(fd, data, size_t(chunk));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (limit >= 0)
            limit -= n;
        data += n;
        size -= n;
    }
    return true;
}

bool writeAll(int fd, const char* data, qint64 size)
{
    qint64 limit = takeWriteLimit();
    return writeAll(fd, data, size, limit);
}

int openRegular(const QString& path, const char* en, const char* tr)
{
    if (path.contains(QChar(0)))
        raiseFileError(en, tr, path, ENOENT);
    // Non-blocking, so that opening a pipe cannot wait for a writer; the type
    // is checked on what was opened.
    const int fd = ::open(pathBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        raiseFileError(en, tr, path, errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        raiseFileError(en, tr, path, error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        raiseFileError(en, tr, path, notRegular());
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

qint64 readAll(int fd, char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size_t(std::min<qint64>(size - done, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

} // namespace trimly
