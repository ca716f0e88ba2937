#include "formats/ableton/Ableton.h"

#include "Paths.h"
#include "audio/Peaks.h"
#include "text/Numbers.h"
#include "text/Patterns.h"

#include <algorithm>

namespace trimly::ableton {

namespace {

// The format's fixed searches. Its two element patterns,
// <AudioTrack\b[^>]*>.*?</AudioTrack> and <AudioClip\b[^>]*>.*?</AudioClip>,
// run as elementMatches, which finds the same matches by literal search in a
// fraction of the pattern engine's time on sets of hundreds of megabytes. The
// patterns are compiled once per process (a function-local static is made
// once, thread-safely): the format's other four, then those that run as
// often, once per track or clip. Every search after the track split runs on
// the text of one track or one clip, never again on the whole set.
constexpr QLatin1StringView trackElement("AudioTrack");
constexpr QLatin1StringView clipElement("AudioClip");

struct LivePatterns {
    Pattern sampleVolume = compilePattern(QStringLiteral("<SampleVolume Value=\"([^\"]*)\""));
    Pattern volume = compilePattern(QStringLiteral("<Volume>.*?</Volume>"));
    Pattern manual = compilePattern(QStringLiteral("<Manual Value=\"([^\"]*)\""));
    Pattern automationTarget = compilePattern(QStringLiteral("<AutomationTarget Id=\"([^\"]*)\""));
    Pattern name = compilePattern(QStringLiteral("<EffectiveName Value=\"([^\"]*)\""));
    Pattern mixer = compilePattern(QStringLiteral("<Mixer>"));
    Pattern sends = compilePattern(QStringLiteral("<Sends>(.*?)</Sends>"));
    Pattern sampleRef = compilePattern(QStringLiteral("<SampleRef>(.*?)</SampleRef>"));
    Pattern relativePath = compilePattern(QStringLiteral("<RelativePath Value=\"([^\"]*)\""));
    Pattern path = compilePattern(QStringLiteral("<Path Value=\"([^\"]*)\""));
};

const LivePatterns& patterns()
{
    static const LivePatterns p;
    return p;
}

// What the clips of one track give.
struct Clips {
    std::vector<Range> ranges;   // SampleVolume values, in the whole set text
    std::vector<std::pair<QString, double>> plays;   // enabled clips: sample file and clip gain
    double gain = 0;             // the largest clip gain
    bool failed = false;         // a gain that cannot be read, or a sample that is not there
};

// The existence test of sample paths, asked once per path: the clips of a set
// share few samples, and a file-system query per clip would cost more than
// the rest of the analysis.
class Existing {
public:
    bool operator()(const QString& path)
    {
        auto it = known.constFind(path);
        if (it == known.constEnd())
            it = known.insert(path, statusOf(path).exists);
        return *it;
    }

private:
    QHash<QString, bool> known;
};

// The mixer's volume: its block (within the track text) and its Manual value.
struct Fader {
    Range block;
    Range value;   // within the block
    double gain = 1;
};

std::shared_ptr<Project> readProject(const QString& path)
{
    auto project = std::make_shared<Project>();
    project->path = path;
    project->text = readGzipText(path);
    if (!project->text.contains(QLatin1String("<Ableton ")))
        throw EngineError(pick(QStringLiteral("This is not an Ableton Live set."),
                               QStringLiteral("Bu dosya bir Ableton Live seti değil.")));
    return project;
}

// The set says whether any send is pre-fader, not which one.
bool hasPreFaderSends(const QString& text)
{
    const auto block = firstMatchFrom(compilePattern(QStringLiteral("<SendsPre>(.*?)</SendsPre>")), text, 0);
    return block && viewOf(text, (*block)[1]).contains(QLatin1String("Value=\"true\""));
}

// The group that holds a value: group 1 when the pattern has groups.
const Range& valueRange(const Match& m)
{
    return m.rangeCount() > 1 ? m[1] : m[0];
}

// <Mixer>, then the first <Volume> block from there, then its Manual value.
std::optional<Fader> readFader(const QString& track)
{
    const auto mixer = firstMatchFrom(patterns().mixer, track, 0);
    if (!mixer)
        return std::nullopt;
    const auto volume = firstMatchFrom(patterns().volume, track, (*mixer)[0].location);
    if (!volume)
        return std::nullopt;
    const QString block = viewOf(track, (*volume)[0]);
    const auto manual = firstMatchFrom(patterns().manual, block, 0);
    if (!manual)
        return std::nullopt;
    const auto gain = parseNumber(viewOf(block, valueRange(*manual)));
    if (!gain)
        return std::nullopt;
    return Fader{(*volume)[0], valueRange(*manual), *gain};
}

// The volume's automation target is referenced by an envelope of this track.
bool volumeAutomated(const QString& track, const Fader& fader)
{
    const QString block = viewOf(track, fader.block);
    const auto target = firstMatchFrom(patterns().automationTarget, block, 0);
    if (!target)
        return false;
    // <PointeeId Value="id"> with the id read in place: an id of any length is never copied.
    const QStringView id = QStringView(block).sliced((*target)[1].location, (*target)[1].length);
    static const QString pointee = QStringLiteral("<PointeeId Value=\"");
    for (qsizetype at = track.indexOf(pointee); at >= 0; at = track.indexOf(pointee, at + 1)) {
        const QStringView rest = QStringView(track).sliced(at + pointee.size());
        if (rest.startsWith(id) && rest.size() > id.size() && rest[id.size()] == u'"')
            return true;
    }
    return false;
}

// Any send of the track turned up above about -68 dB.
bool sendsTurnedUp(const QString& track)
{
    const auto found = firstMatchFrom(patterns().sends, track, 0);
    if (!found)
        return false;
    const QString sends = viewOf(track, (*found)[1]);
    // One send after another, none of them kept.
    for (qint64 at = 0;;) {
        const auto m = firstMatchFrom(patterns().manual, sends, at);
        if (!m)
            return false;
        const auto value = parseNumber(viewOf(sends, valueRange(*m)));
        if (value && *value > sendAudibleAbove)
            return true;
        at = (*m)[0].location + (*m)[0].length;
    }
}

// The sample file a clip plays: the relative path from the set folder when
// something is there, else the absolute path when something is there.
std::optional<QString> sampleFile(const QString& clip, const QString& folder, Existing& exists)
{
    const auto found = firstMatchFrom(patterns().sampleRef, clip, 0);
    const QString ref = found ? viewOf(clip, (*found)[1]) : QString();
    // A value longer than any path names no file: it is not copied.
    auto path = [&](const Pattern& pattern) {
        const auto m = firstMatchFrom(pattern, ref, 0);
        constexpr qint64 longest = 64 * 1024;
        return m && (*m)[1].length <= longest ? xmlUnescape(textOf(ref, (*m)[1])) : QString();
    };
    const QString relative = path(patterns().relativePath);
    const QString absolute = path(patterns().path);
    if (!relative.isEmpty()) {
        const QString joined = folder + QLatin1Char('/') + relative;
        if (exists(joined))
            return joined;
    }
    if (!absolute.isEmpty() && exists(absolute))
        return absolute;
    return std::nullopt;
}

// Every clip's gain range, and the samples the enabled clips play (asked of
// `peaks`, measured later).
Clips readClips(const QString& track, const Range& trackRange, const std::vector<Range>& matches,
                const QString& folder, Existing& exists, Peaks& peaks)
{
    Clips clips;
    for (const Range& match : matches) {
        const QString clip = viewOf(track, match);
        const auto volume = firstMatchFrom(patterns().sampleVolume, clip, 0);
        const auto gain = volume ? parseNumber(viewOf(clip, valueRange(*volume))) : std::nullopt;
        if (!gain) {
            clips.failed = true;
            continue;
        }
        const Range& value = valueRange(*volume);
        clips.ranges.push_back({trackRange.location + match.location + value.location, value.length});
        clips.gain = std::max(clips.gain, *gain);
        // A disabled clip is not heard, but its gain changes with the others.
        if (clip.contains(QLatin1String("<Disabled Value=\"true\"")))
            continue;
        const auto file = sampleFile(clip, folder, exists);
        if (!file) {
            clips.failed = true;
            continue;
        }
        peaks.want(*file);
        clips.plays.push_back({*file, *gain});
    }
    return clips;
}

// The samples the enabled clips play, at their clip gains.
std::vector<Part> partsOf(const Clips& clips)
{
    std::vector<Part> parts;
    for (const auto& [file, gain] : clips.plays)
        parts.push_back({Peaks::keyFor(file), gain});
    return parts;
}

// The first reason found before the clips are read, if any.
std::optional<QString> trackReason(const QString& track, const std::optional<Fader>& fader, bool preSends)
{
    if (!fader)
        return pick(QStringLiteral("mixer not recognised, left untouched"),
                    QStringLiteral("mikser yapısı tanınamadı, dokunulmadı"));
    if (volumeAutomated(track, *fader))
        return volumeAutomationMessage();
    if (track.contains(QLatin1String("<Freeze Value=\"true\"")))
        return pick(QStringLiteral("track is frozen, left untouched"),
                    QStringLiteral("kanal dondurulmuş (freeze), dokunulmadı"));
    if (preSends && sendsTurnedUp(track))
        return pick(QStringLiteral("uses a pre-fader send, left untouched"),
                    QStringLiteral("pre-fader send kullanıyor, dokunulmadı"));
    return std::nullopt;
}

std::optional<QString> clipReason(std::optional<double> level, double fader)
{
    if (!level)
        return audioMissingMessage();
    if (*level <= 0)
        return silentMessage();
    if (fader <= faderDownAt)
        return faderDownMessage();
    return std::nullopt;
}

// One audio track as read, before its samples are measured.
struct TrackReading {
    Row row;
    Range range;
    std::optional<Fader> fader;
    Clips clips;
};

// One audio track: none when it holds no audio clips. A track that a rule
// before its clips leaves untouched has its row done already. `clips`
// counts the clips of the set's tracks so far.
std::optional<TrackReading> readTrack(const Project& project, const Range& trackRange, qint64 l, bool preSends,
                                      Existing& exists, Peaks& peaks, size_t& clips)
{
    const QString track = viewOf(project.text, trackRange);
    const std::vector<Range> clipMatches = elementMatches(track, clipElement);
    if (clipMatches.empty())
        return std::nullopt;
    clips += clipMatches.size();
    refusePast(clipLimit, clips);

    TrackReading t;
    t.range = trackRange;
    const auto name = firstMatchFrom(patterns().name, track, 0);
    t.row.name = name ? shownAttribute(QStringView(track).sliced((*name)[1].location, (*name)[1].length))
                      : QStringLiteral("Track ") + QString::number(l + 1);
    t.row.uid = QString::number(l);
    t.row.range = trackRange;
    t.fader = readFader(track);
    if ((t.row.skip = trackReason(track, t.fader, preSends)))
        return t;
    t.clips = readClips(track, trackRange, clipMatches, parentOf(project.path), exists, peaks);
    return t;
}

// The row of a track once its samples are measured.
Row decideTrack(Project& project, TrackReading& t, const Peaks& peaks, double target)
{
    Row& row = t.row;
    if (row.skip)
        return row;
    // The loudest enabled clip (peak times clip gain; for loudness the clips
    // as one programme), or none when a clip failed.
    const std::vector<Part> parts = partsOf(t.clips);
    const std::optional<double> level = t.clips.failed ? std::nullopt : peaks.level(parts);
    if ((row.skip = clipReason(level, t.fader->gain)))
        return row;
    const std::optional<double> ceiling = t.clips.gain > 0 ? std::optional(clipGainTop / t.clips.gain) : std::nullopt;
    gainRule(row, *level, t.fader->gain, target, faderCeiling, ceiling, faderFloor, peaks.truePeakCeiling(parts));
    project.faders.insert(row.uid, {t.range.location + t.fader->block.location + t.fader->value.location, t.fader->value.length});
    project.clips.insert(row.uid, t.clips.ranges);
    return row;
}

// Every audio track that holds audio clips, the samples its clips play asked
// of `peaks`.
std::vector<TrackReading> readTracks(const Project& project, Peaks& peaks)
{
    const bool preSends = hasPreFaderSends(project.text);
    Existing exists;
    std::vector<TrackReading> readings;
    const std::vector<Range> tracks = elementMatches(project.text, trackElement);
    refusePast(trackLimit, tracks.size());
    size_t clips = 0;
    for (qint64 l = 0; l < qint64(tracks.size()); ++l)
        if (auto reading = readTrack(project, tracks[size_t(l)], l, preSends, exists, peaks, clips))
            readings.push_back(std::move(*reading));
    return readings;
}

} // namespace

Plan plan(const Request& request)
{
    const std::shared_ptr<Project> project = readProject(request.path);   // fails unless it is a Live set
    Peaks peaks(request.context);
    std::vector<TrackReading> readings = readTracks(*project, peaks);
    peaks.measureWanted();
    std::vector<Row> rows;
    for (TrackReading& reading : readings)
        rows.push_back(decideTrack(*project, reading, peaks, request.target));
    return planWith(std::move(rows), project, request, write);
}

} // namespace trimly::ableton
