#include "files/Copy.h"

#include "Paths.h"
#include "files/Descriptors.h"
#include "files/Errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace trimly {

void copyFile(const QString& source, const QString& destination)
{
    const char* en = "Cannot copy “%1”: %2";
    const char* tr = "“%1” kopyalanamıyor: %2";
    const int in = openRegular(source, en, tr);
    // The copy is as private as its source at least.
    struct stat st{};
    const mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 0666) : 0600;
    const int out = ::open(pathBytes(destination).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        cannotWrite(destination, error);
    }
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, buffer.data(), n)) {
            error = errno;
            break;
        }
    }
    ::close(in);
    if (!error && ::fsync(out) != 0 && errno != EINVAL)
        error = errno;
    if (::close(out) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(pathBytes(destination).constData());
        raiseFileError(en, tr, source, error);
    }
}

void keepAsPrivateAs(const QString& path, const QString& source)
{
    struct stat from{};
    struct stat to{};
    const QByteArray at = pathBytes(path);
    if (::stat(pathBytes(source).constData(), &from) != 0 || ::lstat(at.constData(), &to) != 0 || S_ISLNK(to.st_mode))
        return;
    const mode_t narrowed = to.st_mode & 07777 & (from.st_mode | ~mode_t(0777));
    if (narrowed != (to.st_mode & 07777))
        ::chmod(at.constData(), narrowed);
}

} // namespace trimly
