/*
 * Offers bytes in memory, an open file and a range of another source through the same reads by
 * position. Each read cuts its count to what lies after the offset, so reading at or past the end
 * gives 0, while a negative offset or count gives -1. A range adds its start and passes the read
 * on to the source it shares. Files and ranges note failures in a flag that nothing here clears.
 */
#include "files/Source.h"

#include "files/Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace trimly {

namespace {

class Bytes final : public ByteSource {
public:
    explicit Bytes(const QByteArray& bytes) : bytes(bytes) {}
    qint64 size() const override { return bytes.size(); }
    qint64 read(qint64 offset, char* to, qint64 count) override
    {
        if (offset < 0 || count < 0)
            return -1;
        // With 10 bytes, 5 asked at offset 8 become 2; at offset 12 the difference is -2, which
        // the outer max turns into 0.
        const qint64 n = std::max<qint64>(0, std::min(count, bytes.size() - offset));
        if (n > 0)
            std::memcpy(to, bytes.constData() + offset, size_t(n));
        return n;
    }

private:
    const QByteArray bytes;
};

// Owns the descriptor and closes it when destroyed; copying is deleted, as a second owner would
// close it again.
class File final : public ByteSource {
public:
    File(int fd, qint64 length) : fd(fd), length(length) {}
    ~File() override { ::close(fd); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    qint64 size() const override { return length; }
    qint64 read(qint64 offset, char* to, qint64 count) override
    {
        if (offset < 0 || count < 0) {
            failure = true;
            return -1;
        }
        count = std::max<qint64>(0, std::min(count, length - offset));
        qint64 done = 0;
        while (done < count) {
            // pread leaves the descriptor's own position alone, so reads on several threads do not
            // disturb each other. It may bring less than asked, hence the loop.
            const ssize_t n = ::pread(fd, to + done, size_t(count - done), off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failure = true;
                return -1;
            }
            if (n == 0)
                break;   // the file was cut short since it was opened
            done += n;
        }
        return done;
    }

private:
    const int fd;
    const qint64 length;
};

class Range final : public ByteSource {
public:
    Range(std::shared_ptr<ByteSource> whole, qint64 start, qint64 count)
        : whole(std::move(whole)), start(start), count(count)
    {
    }
    qint64 size() const override { return count; }
    qint64 read(qint64 offset, char* to, qint64 n) override
    {
        if (offset < 0 || n < 0) {
            failure = true;
            return -1;
        }
        // Keeps the read from running on into what follows the range in `whole`: for 20 bytes
        // starting at 100, 10 asked at offset 15 become 5, read from 115.
        n = std::max<qint64>(0, std::min(n, count - offset));
        if (n == 0)
            return 0;
        const qint64 got = whole->read(start + offset, to, n);
        // The flag belongs to this range: it shows failures met through it, not those another
        // reader of `whole` ran into.
        if (got < 0)
            failure = true;
        return got;
    }

private:
    const std::shared_ptr<ByteSource> whole;
    const qint64 start;
    const qint64 count;
};

} // namespace

std::shared_ptr<ByteSource> bytesSource(const QByteArray& bytes)
{
    return std::make_shared<Bytes>(bytes);
}

std::shared_ptr<ByteSource> fileSource(const QString& path)
{
    const int fd = openRegular(path, "Cannot read “%1”: %2", "“%1” okunamıyor: %2");
    struct stat st{};
    ::fstat(fd, &st);
    return std::make_shared<File>(fd, qint64(st.st_size));
}

std::shared_ptr<ByteSource> rangeSource(std::shared_ptr<ByteSource> whole, qint64 offset, qint64 count)
{
    return std::make_shared<Range>(std::move(whole), offset, count);
}

bool readExactly(ByteSource& source, qint64 offset, char* to, qint64 count)
{
    return source.read(offset, to, count) == count;
}

} // namespace trimly
