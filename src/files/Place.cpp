#include "files/Place.h"

#include "Paths.h"
#include "files/Copy.h"
#include "files/Descriptors.h"
#include "files/Errors.h"
#include "files/NewFile.h"
#include "files/Read.h"
#include "files/StagedFile.h"
#include "files/Staging.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace trimly {

namespace {

std::function<void(const QString&)> placingHook;
std::function<QByteArray(QByteArray)> alteringHook;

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
            cannotWrite(out, error);
    }
}

} // namespace

void moveIntoPlace(const QString& temporary, const QString& final)
{
    if (const int error = placeExclusive(pathBytes(temporary), pathBytes(final)))
        cannotWrite(final, error);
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

QString writeNewCopy(const NewCopy& copy, const QByteArray& bytes)
{
    return writeNewCopy(copy, [&](NewFile& file) { file.append(bytes.constData(), bytes.size()); });
}

QString writeNewCopy(const NewCopy& copy, const std::function<void(NewFile&)>& fill)
{
    const QString folder = parentOf(cleanPath(copy.input));
    removeStaleStaging(folder);
    const QString staged = temporaryNameFor(folder + QStringLiteral("/x"));
    std::exception_ptr checkError;
    {
        StagedFile file(staged, outputPath(copy.input, copy.target, copy.measure));
        keepAsPrivateAs(staged, copy.input);
        fill(file);
        if (alteringHook)
            file.alter(alteringHook);
        if (!copy.proof) {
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
                copy.proof->check(staged);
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
        out = placeOutput(copy.input, copy.target, copy.measure, staged);
    } catch (...) {
        ::unlink(pathBytes(staged).constData());
        throw;
    }
    if (checkError)
        std::rethrow_exception(checkError);
    return out;
}

QString placeNewCopy(const NewCopy& copy, const QString& staged)
{
    removeStaleStaging(parentOf(cleanPath(copy.input)));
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
    if (!flushToDisk(staged)) {
        const int error = errno ? errno : EIO;   // before the name is made, which may set errno again
        cannotWrite(outputPath(copy.input, copy.target, copy.measure), error);
    }
    std::exception_ptr checkError;
    if (copy.proof) {
        try {
            copy.proof->check(staged);
        } catch (...) {
            checkError = std::current_exception();
        }
    }
    const QString out = placeOutput(copy.input, copy.target, copy.measure, staged);
    if (checkError)
        std::rethrow_exception(checkError);
    return out;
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
