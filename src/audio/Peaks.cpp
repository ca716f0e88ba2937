#include "audio/Peaks.h"
#include "audio/AudioFile.h"

#include "Paths.h"

#include <QFileInfo>

#include <atomic>
#include <charconv>
#include <cmath>

namespace trimly {

namespace {

QString exact(double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);   // shortest round trip
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

QString keyOf(const QString& path, std::optional<double> start, std::optional<double> length)
{
    return path + QLatin1Char('|') + exact(start.value_or(-1)) + QLatin1Char('|') + exact(length.value_or(-1));
}

// A frame index from seconds, when it is finite and fits 64 bits.
std::optional<int64_t> frameIndex(double frames)
{
    if (!std::isfinite(frames) || frames >= 9.2e18 || frames <= -9.2e18)
        return std::nullopt;
    return int64_t(frames);
}

// One open file and the regions asked of it.
class FileReading {
public:
    FileReading(const QString& path, int64_t knownLength, const std::atomic<bool>* stop, Measure measure)
        : path(path), length(knownLength), stop(stop), measure(measure)
    {
    }

    // Audio the caller opened (null: it could not).
    FileReading(std::unique_ptr<AudioReader> opened, const std::atomic<bool>* stop, Measure measure)
        : length(-1), stop(stop), measure(measure), opened(true), reader(std::move(opened))
    {
        if (reader)
            reader->stop = stop;
    }

    std::optional<Level> level(std::optional<double> start, std::optional<double> duration)
    {
        if (!opened) {
            opened = true;
            reader = AudioReader::open(path);
            if (reader)
                reader->stop = stop;
        }
        if (!reader)
            return std::nullopt;
        int64_t first = 0;
        int64_t count = INT64_MAX;   // to the end: no decoder needs its length for that
        if (start && duration) {
            const double rate = reader->sampleRate();
            const auto from = frameIndex(rate * *start);   // cut toward zero
            const auto span = frameIndex(std::ceil(rate * *duration));
            if (from && span && *from >= 0 && *span >= 1) {
                if (length < 0)
                    length = reader->frames();
                if (length >= 0 && *span <= length && *from <= length - *span) {
                    first = *from;
                    count = *span;
                }
            }
        }
        if (measure != Measure::peak)
            return measureLevel(*reader, first, count, measure == Measure::loudness);
        // The sample peak alone: the decoders' fastest path.
        const auto peak = reader->peak(first, count);
        if (!peak)
            return std::nullopt;
        Level level;
        level.peak = *peak;
        return level;
    }

    int64_t knownLength() const { return length; }

private:
    QString path;
    int64_t length;
    const std::atomic<bool>* stop;
    Measure measure;
    bool opened = false;
    std::unique_ptr<AudioReader> reader;
};

} // namespace

Peaks::Peaks(Context context) : context(std::move(context)) {}

std::vector<Peaks::Piece> Peaks::splitLongFiles(const std::vector<Request>& open, std::vector<std::vector<size_t>>& jobs) const
{
    // Worth it for the sample peak of a file larger than its share of the
    // work, in pieces of 32 MiB or more, as many as there are workers.
    constexpr qint64 smallest = qint64(64) << 20, piece = qint64(32) << 20;
    std::vector<Piece> pieces;
    const int workers = workersFor(context, SIZE_MAX);
    if (context.measure != Measure::peak || workers < 2)
        return pieces;
    std::vector<qint64> sizes(jobs.size(), 0);
    qint64 total = 0;
    for (size_t j = 0; j < jobs.size(); ++j)
        if (open[jobs[j].front()].byPath()) {
            sizes[j] = QFileInfo(open[jobs[j].front()].path).size();
            total += sizes[j];
        }
    for (size_t j = 0; j < jobs.size(); ++j) {
        if (sizes[j] < smallest || sizes[j] * workers <= total)
            continue;
        const int of = int(std::min<qint64>(workers, sizes[j] / piece));
        auto& mine = jobs[j];
        for (auto it = mine.begin(); it != mine.end();) {
            if (open[*it].start || open[*it].length) {
                ++it;
                continue;
            }
            for (int k = 0; k < of; ++k)
                pieces.push_back({*it, k, of});
            it = mine.erase(it);
        }
    }
    return pieces;
}

namespace {
// Remembered levels differ by measure: a peak reading holds no loudness.
QString memoryKey(Measure measure, const QString& key)
{
    return QString::number(int(measure)) + QLatin1Char(':') + key;
}
} // namespace

std::optional<Level> Peaks::recall(Request& request) const
{
    if (!context.memory)
        return std::nullopt;
    if (request.byPath())
        request.stamp = FileStamp::of(request.path);
    return request.stamp ? context.memory->recall(memoryKey(context.measure, request.key), *request.stamp) : std::nullopt;
}

void Peaks::remember(const Request& request, const Level& level)
{
    answers.insert(request.key, level);
    if (context.memory && request.stamp)
        context.memory->keep(memoryKey(context.measure, request.key), *request.stamp, level);
}

double Peaks::valueOf(const Level& level) const
{
    switch (context.measure) {
    case Measure::peak: return level.peak;
    case Measure::truePeak: return level.truePeak;
    case Measure::loudness: {
        if (!std::isfinite(level.peak))
            return level.peak;
        const double lufs = integratedLoudness({{level.blocks.get(), 1.0}});
        return std::isfinite(lufs) ? std::pow(10.0, lufs / 20) : 0;
    }
    }
    return level.peak;
}

std::optional<double> Peaks::level(const std::vector<Part>& parts) const
{
    std::vector<std::pair<const Level*, double>> found;
    for (const Part& part : parts) {
        const auto hit = answers.constFind(part.key);
        if (hit == answers.constEnd())
            return std::nullopt;
        found.push_back({&*hit, part.gain});
    }
    if (context.measure == Measure::loudness) {
        for (const auto& [level, gain] : found)
            if (!std::isfinite(level->peak))
                return level->peak;
        std::vector<std::pair<const std::vector<double>*, double>> blocks;
        for (const auto& [level, gain] : found)
            if (level->blocks)
                blocks.push_back({level->blocks.get(), gain});
        const double lufs = integratedLoudness(blocks);
        return std::isfinite(lufs) ? std::pow(10.0, lufs / 20) : 0;
    }
    double loudest = 0;
    for (const auto& [level, gain] : found)
        loudest = std::max(loudest, valueOf(*level) * gain);
    return loudest;
}

std::optional<double> Peaks::truePeakCeiling(const std::vector<Part>& parts) const
{
    if (context.measure != Measure::loudness)
        return std::nullopt;
    double truePeak = 0;
    for (const Part& part : parts)
        if (const auto hit = answers.constFind(part.key); hit != answers.constEnd())
            truePeak = std::max(truePeak, hit->truePeak * part.gain);
    if (!(truePeak > 0))
        return std::nullopt;
    return std::pow(10.0, -1.0 / 20) / truePeak;   // -1 dBTP
}

std::optional<double> Peaks::measure(const QString& path, std::optional<double> start, std::optional<double> length)
{
    throwIfStopped(context);
    const QString key = keyOf(path, start, length);
    if (const auto hit = answers.constFind(key); hit != answers.constEnd())
        return valueOf(*hit);
    Request request{key, path, start, length, {}, {}, {}, {}};
    if (const auto known = recall(request)) {
        answers.insert(key, *known);
        return valueOf(*known);
    }
    FileReading file(path, lengths.value(path, -1), context.cancelled.get(), context.measure);
    const auto level = file.level(start, length);
    throwIfStopped(context);
    if (file.knownLength() >= 0)
        lengths.insert(path, file.knownLength());
    if (!level)
        return std::nullopt;
    remember(request, *level);
    return valueOf(*level);
}

bool Peaks::ask(const QString& key)
{
    if (asked.contains(key))
        return false;
    asked.insert(key);
    refusePast(clipLimit, size_t(asked.size()));
    return true;
}

void Peaks::want(const QString& path, std::optional<double> start, std::optional<double> length)
{
    QString key = keyOf(path, start, length);
    if (ask(key))
        wanted.push_back({std::move(key), path, start, length, {}, {}, {}, {}});
}

void Peaks::want(const QString& key, std::function<std::optional<QString>()> make, std::optional<FileStamp> stamp)
{
    if (ask(key))
        wanted.push_back({key, {}, {}, {}, std::move(make), {}, stamp, {}});
}

void Peaks::wantReader(const QString& key, std::function<std::unique_ptr<AudioReader>()> open,
                       std::optional<FileStamp> stamp)
{
    if (ask(key))
        wanted.push_back({key, {}, {}, {}, {}, std::move(open), stamp, {}});
}

void Peaks::wantMeasured(const QString& key, std::function<std::optional<Level>()> measured,
                         std::optional<FileStamp> stamp)
{
    if (ask(key))
        wanted.push_back({key, {}, {}, {}, {}, {}, stamp, std::move(measured)});
}

QString Peaks::keyFor(const QString& path, std::optional<double> start, std::optional<double> length)
{
    return keyOf(path, start, length);
}

std::optional<double> Peaks::answer(const QString& key) const
{
    const auto hit = answers.constFind(key);
    return hit == answers.constEnd() ? std::nullopt : std::optional<double>(valueOf(*hit));
}

void Peaks::measureWanted()
{
    throwIfStopped(context);
    // The distinct requests still open, each file's regions together: one
    // worker reads one file, opened once, its regions in the order asked.
    std::vector<Request> open;
    QHash<QString, int> seen;
    for (Request& request : wanted) {
        if (answers.contains(request.key) || seen.contains(request.key))
            continue;
        if (const auto known = recall(request)) {
            answers.insert(request.key, *known);
            continue;
        }
        seen.insert(request.key, int(open.size()));
        open.push_back(std::move(request));
    }
    wanted.clear();
    asked.clear();
    std::vector<std::vector<size_t>> jobs;
    QHash<QString, size_t> jobOfPath;
    for (size_t i = 0; i < open.size(); ++i) {
        if (!open[i].byPath()) {
            jobs.push_back({i});
            continue;
        }
        const auto it = jobOfPath.constFind(open[i].path);
        if (it != jobOfPath.constEnd()) {
            jobs[*it].push_back(i);
        } else {
            jobOfPath.insert(open[i].path, jobs.size());
            jobs.push_back({i});
        }
    }

    // A long file among few: its whole-file sample peak is read in pieces on
    // every core, each from its own reader, and the pieces' peaks combine by
    // their maximum.
    std::vector<Piece> pieces = splitLongFiles(open, jobs);
    std::vector<std::optional<float>> piecePeaks(pieces.size());
    std::vector<std::atomic<int>> piecesLeft(open.size());
    for (const Piece& piece : pieces)
        piecesLeft[piece.request] = piece.of;

    std::vector<std::optional<Level>> results(open.size());
    std::vector<int64_t> foundLengths(jobs.size(), -1);
    std::atomic<int> done{0};
    const int total = int(open.size());
    context.report(Progress::Stage::reading, 0, total);
    runInOrder(context, pieces.size() + jobs.size(), [&](size_t n) {
        if (n < pieces.size()) {
            const Piece& piece = pieces[n];
            const Request& request = open[piece.request];
            if (auto reader = AudioReader::open(request.path)) {
                reader->stop = context.cancelled.get();
                if (const int64_t frames = reader->framesAtMost(); frames >= 0) {
                    const int64_t from = frames / piece.of * piece.k;
                    const int64_t to = piece.k + 1 == piece.of ? INT64_MAX : frames / piece.of * (piece.k + 1);
                    piecePeaks[n] = reader->peak(from, to - from);
                }
            }
            if (--piecesLeft[piece.request] == 0)
                context.report(Progress::Stage::reading, ++done, total, request.path);
            return;
        }
        const std::vector<size_t>& mine = jobs[n - pieces.size()];
        if (mine.empty())
            return;
        const size_t j = n - pieces.size();
        Request& first = open[mine.front()];
        if (first.measured) {
            results[mine.front()] = first.measured();
            context.report(Progress::Stage::reading, ++done, total, first.path);
            return;
        }
        if (first.make) {
            if (const auto path = first.make()) {
                FileReading file(*path, -1, context.cancelled.get(), context.measure);
                results[mine.front()] = file.level(std::nullopt, std::nullopt);
            }
            context.report(Progress::Stage::reading, ++done, total, first.path);
            return;
        }
        if (first.reader) {
            FileReading file(first.reader(), context.cancelled.get(), context.measure);
            results[mine.front()] = file.level(std::nullopt, std::nullopt);
            context.report(Progress::Stage::reading, ++done, total, first.path);
            return;
        }
        FileReading file(first.path, lengths.value(first.path, -1), context.cancelled.get(), context.measure);
        for (size_t i : mine) {
            if (context.stopped())
                return;
            results[i] = file.level(open[i].start, open[i].length);
            context.report(Progress::Stage::reading, ++done, total, first.path);
        }
        foundLengths[j] = file.knownLength();
    });
    // A piece that could not be read (a length the decoder overstated, say)
    // sends its file back to one reader, which answers for the whole of it.
    for (size_t p = 0; p < pieces.size(); p += size_t(pieces[p].of)) {   // one request's pieces lie together
        const size_t i = pieces[p].request;
        Level level;
        bool whole = true;
        for (size_t q = p; q < p + size_t(pieces[p].of); ++q) {
            whole = whole && piecePeaks[q];
            level.peak = std::max(level.peak, double(piecePeaks[q].value_or(0)));
        }
        if (whole) {
            results[i] = level;
            continue;
        }
        throwIfStopped(context);
        FileReading file(open[i].path, -1, context.cancelled.get(), context.measure);
        results[i] = file.level(std::nullopt, std::nullopt);
        throwIfStopped(context);
    }
    for (size_t j = 0; j < jobs.size(); ++j)
        if (!jobs[j].empty() && foundLengths[j] >= 0 && open[jobs[j].front()].byPath())
            lengths.insert(open[jobs[j].front()].path, foundLengths[j]);
    for (size_t i = 0; i < open.size(); ++i)
        if (results[i])
            remember(open[i], *results[i]);
}

} // namespace trimly
