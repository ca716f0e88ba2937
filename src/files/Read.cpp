/*
 * Reads regular files, whole or only their start, and lists folders, raising an error that names
 * the path when something fails. Both whole-file readers check the size against the limit on
 * opening, then ask for one byte more than that size, so a buffer that comes back full means the
 * file grew. readWholeFileHuge then hands over to readWholeFile, which doubles its buffer until a
 * read leaves room in it. errno is saved before the descriptor or folder is closed, since closing
 * may change it.
 */
#include "files/Read.h"

#include "Engine.h"
#include "Paths.h"
#include "files/Descriptors.h"
#include "files/Errors.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace trimly {

namespace {

const char* const readEn = "Cannot read “%1”: %2";
const char* const readTr = "“%1” okunamıyor: %2";

// Closes the descriptor here because it does not return and its callers hold it as a plain int
// that no destructor would close.
[[noreturn]] void tooLargeToRead(int fd, const QString& path)
{
    ::close(fd);
    raiseFileError(readEn, readTr, path, pick(QStringLiteral("it is too large"), QStringLiteral("çok büyük")));
}

// Opens a regular file to read it whole and tells its size; raises when it
// cannot, or when it is larger than `limit`.
int openWhole(const QString& path, qint64 limit, struct stat& st)
{
    const int fd = openRegular(path, readEn, readTr);
    ::fstat(fd, &st);
    // A file of exactly `limit` bytes still passes.
    if (st.st_size > limit)
        tooLargeToRead(fd, path);
    return fd;
}

} // namespace

HugeFile readWholeFileHuge(const QString& path, qint64 limit)
{
    const char* en = readEn;
    const char* tr = readTr;
    struct stat st{};
    const int fd = openWhole(path, limit, st);
    HugeFile file;
    try {
        // One spare byte tells whether the file grew since it was measured.
        file.block = HugeBlock(size_t(st.st_size) + 1);
    } catch (const EngineError&) {   // no room for it
        ::close(fd);
        raiseFileError(en, tr, path, ENOMEM);
    }
    const qint64 got = readAll(fd, file.block.data(), qint64(file.block.size()));
    const int error = errno;
    ::close(fd);
    if (got < 0)
        raiseFileError(en, tr, path, error);
    // A 100-byte file gets a block of 101: 100 bytes read means it did not grow, 101 means there
    // may be more. The file is then opened and read again from its start, and the result owns its
    // bytes beside an empty block.
    if (got == qint64(file.block.size()))   // it grew while read: the general way copes
        return HugeFile{{}, readWholeFile(path, limit)};
    // No copy is made, so `bytes` is valid only while the block it points into lives; keep the two
    // together.
    file.bytes = QByteArray::fromRawData(file.block.data(), got);
    return file;
}

QByteArray readFileStart(const QString& path, qint64 size)
{
    const int fd = openRegular(path, readEn, readTr);
    QByteArray bytes(size, Qt::Uninitialized);
    const qint64 got = readAll(fd, bytes.data(), size);
    const int error = errno;
    ::close(fd);
    if (got < 0)
        raiseFileError(readEn, readTr, path, error);
    // The buffer began uninitialized, so it is cut to what was really read: 16 bytes asked of a
    // 10-byte file give 10.
    bytes.truncate(got);
    return bytes;
}

QByteArray readWholeFile(const QString& path, qint64 limit)
{
    const char* en = readEn;
    const char* tr = readTr;
    struct stat st{};
    const int fd = openWhole(path, limit, st);
    auto tooLarge = [&] { tooLargeToRead(fd, path); };
    QByteArray bytes;
    try {
        // One spare byte tells whether the file grew since it was measured.
        bytes.resize(qsizetype(st.st_size) + 1);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        raiseFileError(en, tr, path, ENOMEM);
    }
    preferHugePages(bytes.data(), bytes.size());
    qint64 got = readAll(fd, bytes.data(), bytes.size());
    // Say 100 bytes were measured and all 101 of the buffer fill: it grows to 202 and the next
    // read goes in at 101. If that brings 50, `got` is 151, less than 202, and the loop ends. A
    // failed read gives -1, which equals no size and ends it too.
    while (got == bytes.size()) {   // it grew: read on to the end
        const qint64 old = bytes.size();
        if (old > limit)
            tooLarge();
        try {
            bytes.resize(old * 2);
        } catch (const std::bad_alloc&) {
            ::close(fd);
            raiseFileError(en, tr, path, ENOMEM);
        }
        const qint64 more = readAll(fd, bytes.data() + old, old);
        got = more < 0 ? -1 : old + more;
    }
    const int error = errno;
    ::close(fd);
    if (got < 0)
        raiseFileError(en, tr, path, error);
    bytes.truncate(got);
    return bytes;
}

QStringList listDirectory(const QString& path, bool (*keep)(const QString& name), size_t most)
{
    const char* en = "Cannot read the folder “%1”: %2";
    const char* tr = "“%1” klasörü okunamıyor: %2";
    DIR* dir = ::opendir(pathBytes(path).constData());
    if (!dir)
        raiseFileError(en, tr, path, errno);
    QStringList names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call, as the work done on an entry may set it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) {
            QString name = pathFromBytes(QByteArrayView(n));
            if (!keep || keep(name)) {
                // Tested before the name is added: with `most` at 3, three accepted names fit and
                // a fourth raises. Names that `keep` turns down do not count.
                if (size_t(names.size()) == most) {
                    ::closedir(dir);
                    throw EngineError(tooLargeMessage());
                }
                names << std::move(name);
            }
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error)
        raiseFileError(en, tr, path, error);
    return names;
}

QStringList listDirectory(const QString& path)
{
    return listDirectory(path, nullptr, std::numeric_limits<size_t>::max());
}

} // namespace trimly
