#include "Files.h"

#include "Engine.h"
#include "Paths.h"

#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ctime>
#include <exception>
#include <new>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace trimly {

namespace {

std::atomic<qint64> failAfter{-1};
std::function<void(const QString&)> placingHook;
std::function<QByteArray(QByteArray)> alteringHook;

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString notRegular()
{
    return pick(QStringLiteral("it is not a regular file"), QStringLiteral("normal bir dosya değil"));
}

[[noreturn]] void raise(const char* en, const char* tr, const QString& path, const QString& why)
{
    const QString name = readable(lastComponent(path));
    throw EngineError(pick(QString::fromUtf8(en).arg(name, why), QString::fromUtf8(tr).arg(name, why)));
}

[[noreturn]] void raise(const char* en, const char* tr, const QString& path, int error)
{
    raise(en, tr, path, reason(error));
}

// Writes all of `size` bytes, retrying short writes. `limit` is the test
// hook's count of bytes still allowed (-1: no limit); it goes down as they go.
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

// The same for one write that the test hook's limit applies to.
bool writeAll(int fd, const char* data, qint64 size)
{
    qint64 limit = failAfter.exchange(-1);
    return writeAll(fd, data, size, limit);
}

// Opens a regular file for reading. Non-blocking, so that opening a pipe
// cannot wait for a writer; the type is checked on what was opened.
int openRegular(const QString& path, const char* en, const char* tr)
{
    if (path.contains(QChar(0)))
        raise(en, tr, path, ENOENT);
    const int fd = ::open(pathBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        raise(en, tr, path, errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        raise(en, tr, path, error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        raise(en, tr, path, notRegular());
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads up to `size` bytes, retrying short reads; the count read, or -1.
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

// Removes what `name` names inside the open folder `dir`, without following links.
void removeAt(int dir, const char* name)
{
    if (::unlinkat(dir, name, 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* d = ::fdopendir(fd)) {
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

QString temporaryRoot()
{
    const QByteArray tmp = qgetenv("TMPDIR");
    return tmp.isEmpty() ? QStringLiteral("/tmp") : pathFromBytes(tmp);
}

} // namespace

void preferHugePages(void* data, qint64 size)
{
    constexpr quintptr huge = quintptr(2) << 20;
    if (size < qint64(2 * huge))
        return;
    const quintptr from = (quintptr(data) + huge - 1) & ~(huge - 1);
    const quintptr to = (quintptr(data) + quintptr(size)) & ~(huge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);   // a hint: failure changes nothing
}

HugeBlock::HugeBlock(size_t size)
{
    constexpr size_t huge = size_t(2) << 20;
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    // A tail of half a huge page or more gets one too (as does a block of
    // 1 MiB or more): it wastes no more than it holds, and spares hundreds of
    // small faults.
    const size_t whole = size >= huge / 2 ? (size + huge / 2) / huge * huge : 0;
    const size_t rounded = (std::max<size_t>({size, whole, 1}) + page - 1) / page * page;
    const size_t slack = whole ? huge : 0;
    void* map = ::mmap(nullptr, rounded + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw std::bad_alloc();
    mapping = map;
    mapped = rounded + slack;
    start = slack ? reinterpret_cast<char*>((quintptr(map) + huge - 1) & ~quintptr(huge - 1)) : static_cast<char*>(map);
    bytes = size;
    if (whole)
        ::madvise(start, whole, MADV_HUGEPAGE);   // a hint: failure changes nothing
}

HugeBlock::~HugeBlock()
{
    if (mapping)
        ::munmap(mapping, mapped);
}

HugeBlock& HugeBlock::operator=(HugeBlock&& other) noexcept
{
    if (this != &other) {
        if (mapping)
            ::munmap(mapping, mapped);
        mapping = std::exchange(other.mapping, nullptr);
        mapped = std::exchange(other.mapped, 0);
        start = std::exchange(other.start, nullptr);
        bytes = std::exchange(other.bytes, 0);
    }
    return *this;
}

namespace {
const char* const readEn = "Cannot read “%1”: %2";
const char* const readTr = "“%1” okunamıyor: %2";

[[noreturn]] void tooLargeToRead(int fd, const QString& path)
{
    ::close(fd);
    raise(readEn, readTr, path, pick(QStringLiteral("it is too large"), QStringLiteral("çok büyük")));
}

// Opens a regular file to read it whole and tells its size; raises when it
// cannot, or when it is larger than `limit`.
int openWhole(const QString& path, qint64 limit, struct stat& st)
{
    const int fd = openRegular(path, readEn, readTr);
    ::fstat(fd, &st);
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
    } catch (const std::bad_alloc&) {
        ::close(fd);
        raise(en, tr, path, ENOMEM);
    }
    const qint64 got = readAll(fd, file.block.data(), qint64(file.block.size()));
    const int error = errno;
    ::close(fd);
    if (got < 0)
        raise(en, tr, path, error);
    if (got == qint64(file.block.size()))   // it grew while read: the general way copes
        return HugeFile{{}, readWholeFile(path, limit)};
    file.bytes = QByteArray::fromRawData(file.block.data(), got);
    return file;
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
        raise(en, tr, path, ENOMEM);
    }
    preferHugePages(bytes.data(), bytes.size());
    qint64 got = readAll(fd, bytes.data(), bytes.size());
    while (got == bytes.size()) {   // it grew: read on to the end
        const qint64 old = bytes.size();
        if (old > limit)
            tooLarge();
        try {
            bytes.resize(old * 2);
        } catch (const std::bad_alloc&) {
            ::close(fd);
            raise(en, tr, path, ENOMEM);
        }
        const qint64 more = readAll(fd, bytes.data() + old, old);
        got = more < 0 ? -1 : old + more;
    }
    const int error = errno;
    ::close(fd);
    if (got < 0)
        raise(en, tr, path, error);
    bytes.truncate(got);
    return bytes;
}

QStringList listDirectory(const QString& path)
{
    DIR* dir = ::opendir(pathBytes(path).constData());
    if (!dir)
        raise("Cannot read the folder “%1”: %2", "“%1” klasörü okunamıyor: %2", path, errno);
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0)
            names << pathFromBytes(QByteArrayView(n));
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
    if (::mkdir(pathBytes(path).constData(), 0777) != 0)
        raise("Cannot create the folder “%1”: %2", "“%1” klasörü oluşturulamıyor: %2", shownAs.isEmpty() ? path : shownAs,
              errno);
}

void copyFile(const QString& source, const QString& destination)
{
    const char* en = "Cannot copy “%1”: %2";
    const char* tr = "“%1” kopyalanamıyor: %2";
    const int in = openRegular(source, en, tr);
    const int out = ::open(pathBytes(destination).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    if (!error && ::fsync(out) != 0 && errno != EINVAL)
        error = errno;
    if (::close(out) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(pathBytes(destination).constData());
        raise(en, tr, source, error);
    }
}

QString temporaryNameFor(const QString& final)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 10; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::system()->bounded(36)]);
    return parentOf(final) + QStringLiteral("/.ztrimly-") + suffix;
}

namespace {

// Gives `from` the name `to` unless something exists there: 0, or the errno.
int placeExclusive(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;

    // File systems without an exclusive rename.
    struct stat st{};
    if (::lstat(from.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Claim the name with an empty folder, then rename over that empty folder.
        if (::mkdir(to.constData(), 0777) != 0)
            return errno;
        if (::rename(from.constData(), to.constData()) != 0) {
            const int error = errno;
            ::rmdir(to.constData());
            return error;
        }
        return 0;
    }
    // link() fails when the name exists; where links are not supported either
    // (vfat, exFAT), the file is written again under its final name, created exclusively.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    QByteArray bytes;
    try {
        bytes = readWholeFile(pathFromBytes(from));
    } catch (const EngineError&) {
        return EIO;
    }
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    const bool ok = writeAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !ok) {
        ::unlink(to.constData());
        return ok ? EIO : error;
    }
    // A copy may have been proven under its staging name: this one must read
    // back as those very bytes.
    bool same = false;
    try {
        same = readWholeFile(pathFromBytes(to)) == bytes;
    } catch (const EngineError&) {
    }
    if (!same) {
        ::unlink(to.constData());
        return EIO;
    }
    ::unlink(from.constData());
    return 0;
}

// A new file under a staging name: created exclusively, written, flushed to
// the disk by finish(); removed when it goes unfinished. Failures name
// `shownAs` (the final name).
class StagedFile final : public NewFile {
public:
    StagedFile(const QString& staged, const QString& shownAs) : name(pathBytes(staged)), shownAs(shownAs)
    {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            fail(errno);
        limit = failAfter.exchange(-1);   // the test hook counts the whole file
    }
    ~StagedFile() override
    {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(name.constData());
        }
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void append(const char* data, qint64 size) override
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

    void overwrite(qint64 offset, const char* data, qint64 size) override
    {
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

    void truncate(qint64 size) override
    {
        if (size < 0 || size > length || ::ftruncate(fd, size) != 0 || ::lseek(fd, size, SEEK_SET) != size)
            fail(errno ? errno : EINVAL);
        length = size;
        flushed = std::min(flushed, size);
    }

    qint64 size() const override { return length; }

    // Flushes the file to the disk and closes it; it stays.
    void finish()
    {
        int error = 0;
        if (::fsync(fd) != 0 && errno != EINVAL)
            error = errno;
        if (::close(fd) != 0 && !error)
            error = errno;
        fd = -1;
        if (error) {
            ::unlink(name.constData());
            fail(error);
        }
    }

    // The test hook that alters new copies: the whole file read back, altered and written again.
    void alter(const std::function<QByteArray(QByteArray)>& with)
    {
        const QByteArray altered = with(readWholeFile(pathFromBytes(name)));
        truncate(0);
        append(altered.constData(), altered.size());
    }

private:
    [[noreturn]] void fail(int error) { raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", shownAs, error); }

    QByteArray name;
    QString shownAs;
    int fd = -1;
    qint64 length = 0;
    qint64 limit = -1;
    qint64 flushed = 0;
    static constexpr qint64 flushStep = qint64(2) << 20;
};

bool isStagingName(const char* name)
{
    constexpr char prefix[] = ".ztrimly-";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0 || std::strlen(name) != sizeof prefix - 1 + 10)
        return false;
    for (const char* c = name + sizeof prefix - 1; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

// Moves a staged file or folder to the project's next free output name.
QString placeOutput(const QString& input, double target, Measure measure, const QString& staged)
{
    const QByteArray from = pathBytes(staged);
    // Another process may take each name between choosing it and placing
    // ours; then the next free one is chosen.
    for (int attempt = 0;; ++attempt) {
        const QString out = outputPath(input, target, measure);
        if (placingHook)
            placingHook(out);
        const int error = placeExclusive(from, pathBytes(out));
        if (error == 0) {
            flushToDisk(parentOf(out));
            return out;
        }
        if (error != EEXIST || attempt >= 100)
            raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", out, error);
    }
}

} // namespace

void moveIntoPlace(const QString& temporary, const QString& final)
{
    if (const int error = placeExclusive(pathBytes(temporary), pathBytes(final)))
        raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", final, error);
}

bool flushToDisk(const QString& path)
{
    const int fd = ::open(pathBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;   // some file systems cannot flush folders
    ::close(fd);
    return ok;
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
        if (isStagingName(entry->d_name) && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            now - st.st_mtime > ageSeconds)
            stale.emplace_back(entry->d_name);
    }
    for (const QByteArray& name : stale)
        removeAt(::dirfd(dir), name.constData());
    ::closedir(dir);
}

QString writeNewCopy(const QString& input, double target, Measure measure, const QByteArray& bytes)
{
    return writeNewCopy(input, target, measure, [&](NewFile& file) { file.append(bytes.constData(), bytes.size()); });
}

QString writeNewCopy(const QString& input, double target, Measure measure, const std::function<void(NewFile&)>& fill,
                     const std::function<void(const QString& staged)>& whileFlushing)
{
    const QString folder = parentOf(cleanPath(input));
    removeStaleStaging(folder);
    const QString staged = temporaryNameFor(folder + QStringLiteral("/x"));
    std::exception_ptr checkError;
    {
        StagedFile file(staged, outputPath(input, target, measure));
        fill(file);
        if (alteringHook)
            file.alter(alteringHook);
        if (!whileFlushing) {
            file.finish();
        } else {
            // The disk's time is spent reading the copy back.
            std::exception_ptr flushError;
            std::thread flusher([&] {
                try {
                    file.finish();
                } catch (...) {
                    flushError = std::current_exception();
                }
            });
            try {
                whileFlushing(staged);
            } catch (...) {
                checkError = std::current_exception();
            }
            flusher.join();
            if (flushError)
                std::rethrow_exception(flushError);
        }
    }
    QString out;
    try {
        out = placeOutput(input, target, measure, staged);
    } catch (...) {
        ::unlink(pathBytes(staged).constData());
        throw;
    }
    if (checkError)
        std::rethrow_exception(checkError);
    return out;
}

QString placeNewCopy(const QString& input, double target, Measure measure, const QString& staged)
{
    removeStaleStaging(parentOf(cleanPath(input)));
    if (alteringHook)   // the test hook reaches every file of a folder copy
        for (const QString& name : listDirectory(staged)) {
            const QString file = staged + QLatin1Char('/') + name;
            if (!statusOf(file).regular)
                continue;
            const QByteArray bytes = readWholeFile(file);
            if (const QByteArray altered = alteringHook(bytes); altered != bytes) {
                removeItem(file);
                writeTemporaryFile(file, altered);
            }
        }
    if (!flushToDisk(staged))
        raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", outputPath(input, target, measure), errno ? errno : EIO);
    return placeOutput(input, target, measure, staged);
}

void writeTemporaryFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = pathBytes(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", path, errno);
    const bool ok = writeAll(fd, bytes.constData(), bytes.size());
    const int error = errno;
    if (::close(fd) != 0 || !ok) {
        ::unlink(name.constData());
        raise("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", path, ok ? EIO : error);
    }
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

void removeItem(const QString& path)
{
    removeAt(AT_FDCWD, pathBytes(path).constData());
}

TemporaryFolder::TemporaryFolder()
{
    const QString root = temporaryRoot();
    // The temporary folder itself may not exist yet: made with its parents.
    const QStringList parts = cleanPath(root).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString made;
    for (const QString& part : parts) {
        made += QLatin1Char('/') + part;
        ::mkdir(pathBytes(made).constData(), 0777);
    }
    const QString path = root + QStringLiteral("/ztrimly-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (::mkdir(pathBytes(path).constData(), 0700) != 0)
        raise("Cannot create the folder “%1”: %2", "“%1” klasörü oluşturulamıyor: %2", path, errno);
    where = path;
}

TemporaryFolder::~TemporaryFolder()
{
    removeItem(where);
}

void failWritesAfterForTesting(qint64 bytes)
{
    failAfter.store(bytes);
}

void alterCopiesForTesting(std::function<QByteArray(QByteArray)> alter)
{
    alteringHook = std::move(alter);
}

void beforePlacingForTesting(std::function<void(const QString&)> hook)
{
    placingHook = std::move(hook);
}

} // namespace trimly
