#include "PeakMemory.h"

#include "Paths.h"
#include "audio/Loudness.h"

#include <QHash>

#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace trimly {

struct PeakMemory::Levels {
    mutable std::mutex lock;
    QHash<QString, std::pair<FileStamp, Level>> byKey;
};

std::optional<FileStamp> FileStamp::of(const QString& path)
{
    struct stat st{};
    if (path.contains(QChar(0)) || ::stat(pathBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

PeakMemory::PeakMemory() : levels(std::make_unique<Levels>()) {}

PeakMemory::~PeakMemory() = default;

std::optional<Level> PeakMemory::recall(const QString& key, const FileStamp& stamp) const
{
    const std::lock_guard<std::mutex> guard(levels->lock);
    const auto it = levels->byKey.constFind(key);
    if (it == levels->byKey.constEnd() || !(it->first == stamp))
        return std::nullopt;
    return it->second;
}

void PeakMemory::keep(const QString& key, const FileStamp& stamp, const Level& level)
{
    const std::lock_guard<std::mutex> guard(levels->lock);
    if (levels->byKey.size() > 200000)   // a long session of many projects: start afresh
        levels->byKey.clear();
    levels->byKey.insert(key, {stamp, level});
}

} // namespace trimly
