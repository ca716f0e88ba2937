// A new file under a staging name, the one way new files and new copies are
// written. Used inside files/ only.
#pragma once

#include "files/NewFile.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace trimly {

// Created exclusively, written, flushed to the disk by finish(); removed when
// it goes unfinished. Failures name `shownAs` (the final name). Bytes on past
// the write test hook's limit fail as a full disk.
class StagedFile final : public NewFile {
public:
    StagedFile(const QString& staged, const QString& shownAs);
    ~StagedFile() override;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void append(const char* data, qint64 size) override;
    void overwrite(qint64 offset, const char* data, qint64 size) override;
    void truncate(qint64 size) override;
    qint64 size() const override { return length; }

    // Flushes the file to the disk and closes it; it stays.
    void finish();

    // The test hook that alters new copies: the whole file read back, altered and written again.
    void alter(const std::function<QByteArray(QByteArray)>& with);

private:
    [[noreturn]] void fail(int error);

    QByteArray name;
    QString shownAs;
    int fd = -1;
    qint64 length = 0;
    qint64 limit = -1;
    qint64 flushed = 0;
    static constexpr qint64 flushStep = qint64(2) << 20;
};

} // namespace trimly
