// A working folder of the tool's own in the user's temporary folder.
#pragma once

#include <QString>

namespace trimly {

// A new, empty folder "ztrimly-<uuid>" in the user's temporary folder,
// removed with everything in it when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder();   // raises the file system's error when it cannot be made
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const QString& path() const { return where; }

private:
    QString where;
};

} // namespace trimly
