// What the engine remembers of audio between analyses: levels measured from
// files, kept while the files stay as they were (for example while the window
// shows one project and the user changes the target). A Context carries one
// (Context.h); peaks are measured in audio/Peaks.h.
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace trimly {

struct Level;

// What identifies a file's content cheaply: device, inode, size and
// modification time. A file whose stamp changed is measured again.
struct FileStamp {
    quint64 device = 0, inode = 0;
    qint64 size = 0, modified = 0;   // modified: nanoseconds
    bool operator==(const FileStamp&) const = default;
    static std::optional<FileStamp> of(const QString& path);
};

// Levels kept between analyses, by request key and the stamp of the file they
// were measured from. Safe to share between threads.
class PeakMemory {
public:
    PeakMemory();
    ~PeakMemory();
    PeakMemory(const PeakMemory&) = delete;
    PeakMemory& operator=(const PeakMemory&) = delete;

    std::optional<Level> recall(const QString& key, const FileStamp& stamp) const;
    void keep(const QString& key, const FileStamp& stamp, const Level& level);

private:
    struct Levels;
    std::unique_ptr<Levels> levels;
};

} // namespace trimly
