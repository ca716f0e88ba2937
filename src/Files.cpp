#include "Files.h"
#include "Engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trimly {

namespace {

std::atomic<qint64> failAfter{-1};

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString nameOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

[[noreturn]] void raise(const char* en, const char* tr, const QString& path, int error)
{
    throw EngineError(pick(QString::fromUtf8(en).arg(nameOf(path), reason(error)),
                           QString::fromUtf8(tr).arg(nameOf(path), reason(error))));
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Writes all of `size` bytes, retrying short writes.
bool writeAll(int fd, const char* data, qint64 size)
{
    qint64 limit = failAfter.exchange(-1);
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

void copyFile(const QString& source, const QString& destination)
{
    const int in = ::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        raise("Cannot copy “%1”: %2", "“%1” kopyalanamıyor: %2", source, errno);
    const int out = ::open(encoded(destination).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", destination, error);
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
    if (::close(out) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(encoded(destination).constData());
        raise("Cannot copy “%1”: %2", "“%1” kopyalanamıyor: %2", source, error);
    }
}

} // namespace

QStringList listDirectory(const QString& path)
{
    DIR* dir = ::opendir(encoded(path).constData());
    if (!dir)
        raise("Cannot read the folder “%1”: %2", "“%1” klasörü okunamıyor: %2", path, errno);
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0)
            names << QFile::decodeName(n);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error)
        raise("Cannot read the folder “%1”: %2", "“%1” klasörü okunamıyor: %2", path, error);
    return names;
}

void makeDirectory(const QString& path, const QString& shownAs)
{
    if (::mkdir(encoded(path).constData(), 0777) != 0)
        raise("Cannot create the folder “%1”: %2", "“%1” klasörü oluşturulamıyor: %2", shownAs.isEmpty() ? path : shownAs,
              errno);
}

void copyItem(const QString& source, const QString& destination)
{
    struct stat st{};
    if (::stat(encoded(source).constData(), &st) != 0)
        raise("Cannot copy “%1”: %2", "“%1” kopyalanamıyor: %2", source, errno);
    if (!S_ISDIR(st.st_mode))
        return copyFile(source, destination);
    makeDirectory(destination);
    for (const QString& name : listDirectory(source))
        copyItem(source + QLatin1Char('/') + name, destination + QLatin1Char('/') + name);
}

QString temporaryNameFor(const QString& final)
{
    const QFileInfo info(final);
    return info.path() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
           QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp");
}

void moveIntoPlace(const QString& temporary, const QString& final)
{
    const QByteArray from = encoded(temporary);
    const QByteArray to = encoded(final);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", final, errno);

    // File systems without an exclusive rename.
    struct stat st{};
    if (::lstat(from.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Claim the name with an empty folder, then rename over that empty folder.
        if (::mkdir(to.constData(), 0777) != 0)
            raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", final, errno);
        if (::rename(from.constData(), to.constData()) != 0) {
            const int error = errno;
            ::rmdir(to.constData());
            raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", final, error);
        }
        return;
    }
    // link() fails when the name exists; where links are not supported either
    // (vfat, exFAT), the file is written again under its final name, created exclusively.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return;
    }
    if (errno == EEXIST)
        raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", final, EEXIST);
    QFile file(temporary);
    if (!file.open(QIODevice::ReadOnly))
        raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", final, EIO);
    const QByteArray bytes = file.readAll();
    file.close();
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", final, errno);
    const bool ok = writeAll(fd, bytes.constData(), bytes.size());
    const int error = errno;
    if (::close(fd) != 0 || !ok) {
        ::unlink(to.constData());
        raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", final, ok ? EIO : error);
    }
    ::unlink(from.constData());
}

void writeNewFile(const QString& path, const QByteArray& bytes)
{
    const QString temporary = temporaryNameFor(path);
    const QByteArray tmp = encoded(temporary);
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", path, errno);
    const bool ok = writeAll(fd, bytes.constData(), bytes.size());
    int error = errno;
    const bool closed = ::close(fd) == 0;
    if (!closed && ok)
        error = errno;
    if (!ok || !closed) {
        ::unlink(tmp.constData());
        raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", path, error);
    }
    try {
        moveIntoPlace(temporary, path);
    } catch (...) {
        ::unlink(tmp.constData());
        throw;
    }
}

void removeItem(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

void failWritesAfterForTesting(qint64 bytes)
{
    failAfter.store(bytes);
}

} // namespace trimly
