#include "formats/ableton/Ableton.h"

#include "Paths.h"
#include "audio/Peaks.h"
#include "files/Search.h"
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
    Pattern originalSize = compilePattern(QStringLiteral("<OriginalFileSize Value=\"([^\"]*)\""));
    // Live 9 and 10 state a sample's path as folder elements and a name.
    Pattern relativePathType = compilePattern(QStringLiteral("<RelativePathType Value=\"([^\"]*)\""));
    Pattern relativeElements = compilePattern(QStringLiteral("<RelativePath>(.*?)</RelativePath>"));
    Pattern pathHint = compilePattern(QStringLiteral("<PathHint>(.*?)</PathHint>"));
    Pattern dir = compilePattern(QStringLiteral("<RelativePathElement\\b[^>]*?\\bDir=\"([^\"]*)\""));
    Pattern fileName = compilePattern(QStringLiteral("<Name Value=\"([^\"]*)\""));
    Pattern fileSize = compilePattern(QStringLiteral("<FileSize Value=\"([^\"]*)\""));
    // Live 9 keeps a parameter's automation inside it: one event before the
    // song's start holds the value when nothing is automated.
    Pattern arrangerEvents = compilePattern(QStringLiteral("<ArrangerAutomation>(.*?)</ArrangerAutomation>"));
    Pattern event = compilePattern(QStringLiteral("<FloatEvent\\b[^>]*>"));
    Pattern eventValue = compilePattern(QStringLiteral("<FloatEvent\\b[^>]*?\\bValue=\"([^\"]*)\""));
    Pattern defaultEvent = compilePattern(QStringLiteral("^<FloatEvent Time=\"-63072000\" Value=\"([^\"]*)\""));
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

// Where a set's clips find their samples: the paths a clip's file reference
// states, in the order Live tries them, then, for a set moved from another
// computer, the one file of that name (and size, when stated) in the
// project's Samples folder.
class Samples {
public:
    explicit Samples(const QString& setPath);
    std::optional<QString> find(const QString& clip);

private:
    // The existence test, asked once per path: the clips of a set share few
    // samples, and a file-system query per clip would cost more than the rest
    // of the analysis.
    bool exists(const QString& path)
    {
        auto it = known.constFind(path);
        if (it == known.constEnd())
            it = known.insert(path, statusOf(path).exists);
        return *it;
    }

    QString setFolder;
    QString projectFolder;   // the one that holds "Ableton Project Info", else the set's
    QHash<QString, bool> known;
    NameSearch search;
};

QString projectFolderOf(const QString& setFolder)
{
    // Sets lie in their project folder or a folder inside it (Backup).
    QString folder = setFolder;
    for (int up = 0; up < 3; ++up) {
        if (statusOf(folder + QStringLiteral("/Ableton Project Info")).directory)
            return folder;
        const QString parent = parentOf(folder);
        if (parent == folder)
            break;
        folder = parent;
    }
    return setFolder;
}

Samples::Samples(const QString& setPath)
    : setFolder(parentOf(setPath)), projectFolder(projectFolderOf(setFolder)),
      search({{projectFolder + QStringLiteral("/Samples"), 8}})
{
}

// A path made of Live 9/10 folder elements under `base`: an empty element
// is the folder above.
QString joinElements(QString base, const QString& elements, const QString& name)
{
    for (const Match& m : allMatches(patterns().dir, elements)) {
        const QString dir = xmlUnescape(textOf(elements, m[1]));
        base += dir.isEmpty() ? QStringLiteral("/..") : QLatin1Char('/') + dir;
    }
    return base + QLatin1Char('/') + name;
}

std::optional<QString> Samples::find(const QString& clip)
{
    const QString sampleRef = firstCapture(patterns().sampleRef, clip).value_or(QString());
    // The first file reference is the sample's; one after it, inside, names
    // the file it was made from.
    const qsizetype end = sampleRef.indexOf(QLatin1String("</FileRef>"));
    const QString ref = end < 0 ? sampleRef : sampleRef.left(end);
    auto number = [&](const Pattern& pattern) -> std::optional<qint64> {
        const auto value = parseNumber(firstCapture(pattern, ref).value_or(QString()));
        if (!value || !(*value > 0) || *value > 9e15)
            return std::nullopt;
        return qint64(*value);
    };

    // Live 11 and later: a relative path from the set's folder and an absolute one.
    const QString relative = xmlUnescape(firstCapture(patterns().relativePath, ref).value_or(QString()));
    const QString absolute = xmlUnescape(firstCapture(patterns().path, ref).value_or(QString()));
    if (!relative.isEmpty()) {
        const QString joined = setFolder + QLatin1Char('/') + relative;
        if (exists(joined))
            return joined;
    }
    if (!absolute.isEmpty() && exists(absolute))
        return absolute;
    if (!relative.isEmpty() || !absolute.isEmpty())
        return search.find(fileNameOf(absolute.isEmpty() ? relative : absolute), number(patterns().originalSize));

    // Live 9 and 10: folder elements relative to the set's folder (type 1)
    // or to the project folder (type 3), then the absolute path hint.
    const QString name = xmlUnescape(firstCapture(patterns().fileName, ref).value_or(QString()));
    if (name.isEmpty())
        return std::nullopt;
    const QString type = firstCapture(patterns().relativePathType, ref).value_or(QString());
    const QString base = type == QLatin1String("1") ? setFolder : type == QLatin1String("3") ? projectFolder : QString();
    if (const auto elements = firstCapture(patterns().relativeElements, ref); elements && !base.isEmpty()) {
        const QString path = joinElements(base, *elements, name);
        if (exists(path))
            return path;
    }
    if (const auto hint = firstCapture(patterns().pathHint, ref)) {
        const auto first = firstMatchFrom(patterns().dir, *hint, 0);
        // A hint that starts at a drive letter names another computer's disk.
        if (first && !textOf(*hint, (*first)[1]).endsWith(QLatin1Char(':'))) {
            const QString path = joinElements(QString(), *hint, name);
            if (exists(path))
                return path;
        }
    }
    return search.find(name, number(patterns().fileSize));
}

// The mixer's volume: its block (within the track text), its Manual value
// and, in Live 9 sets, the event that holds the same value; both ranges are
// within the block.
struct Fader {
    Range block;
    std::vector<Range> values;
    double gain = 1;
    bool automatedInside = false;   // Live 9: events beyond the default one
    std::vector<Range> events;      // then the values of all its events, within the block
};

std::shared_ptr<Project> readProject(const QString& path)
{
    auto project = std::make_shared<Project>();
    project->path = path;
    try {
        project->text = readGzipText(path);
    } catch (const EngineError& e) {
        // Bytes that are no text: a damaged set, or another file named .als.
        if (englishOf(e.errorDescription()) == QLatin1String("Bad text encoding"))
            throw EngineError(pick(QStringLiteral("This Live set is damaged, or the file is not a Live set."),
                                   QStringLiteral("Bu Live seti bozuk ya da dosya bir Live seti değil.")));
        throw;
    }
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
    Fader fader;
    fader.block = (*volume)[0];
    fader.values = {valueRange(*manual)};
    fader.gain = *gain;
    if (const auto automation = firstMatchFrom(patterns().arrangerEvents, block, 0)) {
        const Range& inside = (*automation)[1];
        const std::vector<Match> events = allMatches(patterns().event, viewOf(block, inside));
        for (const Match& e : events) {
            const QString event = viewOf(block, {inside.location + e[0].location, e[0].length});
            if (const auto value = firstMatchFrom(patterns().eventValue, event, 0))
                fader.events.push_back({inside.location + e[0].location + (*value)[1].location, (*value)[1].length});
        }
        if (events.size() > 1)
            fader.automatedInside = true;
        else if (events.size() == 1) {
            const QString event = viewOf(block, {inside.location + events[0][0].location, events[0][0].length});
            const auto held = firstMatchFrom(patterns().defaultEvent, event, 0);
            if (!held) {
                fader.automatedInside = true;
            } else {
                // Both are written with the new value; two that differ are
                // not a mixer this handler knows.
                if (parseNumber(textOf(event, (*held)[1])) != gain)
                    return std::nullopt;
                fader.values.push_back({inside.location + events[0][0].location + (*held)[1].location, (*held)[1].length});
            }
        }
    }
    return fader;
}

// The volume's automation target is referenced by an envelope of this track.
bool volumeAutomated(const QString& track, const Fader& fader)
{
    if (fader.automatedInside)
        return true;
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

// The values of the events that automate the volume (within the track),
// when they can follow the fader: Live 9's events inside the volume, or the
// track's envelope whose target is the volume's. None when a clip's envelope
// points at the volume (a clip plays it within its own time).
std::optional<std::vector<Range>> volumeEvents(const QString& track, const Fader& fader, const std::vector<Range>& clips)
{
    std::vector<Range> out;
    if (fader.automatedInside) {
        if (fader.events.size() < 1)
            return std::nullopt;
        for (const Range& r : fader.events)
            out.push_back({fader.block.location + r.location, r.length});
    }
    const QString block = viewOf(track, fader.block);
    const auto target = firstMatchFrom(patterns().automationTarget, block, 0);
    if (!target)
        return out;
    const QStringView id = QStringView(block).sliced((*target)[1].location, (*target)[1].length);
    static const QString pointee = QStringLiteral("<PointeeId Value=\"");
    static const QString open = QStringLiteral("<AutomationEnvelope");
    static const QString close = QStringLiteral("</AutomationEnvelope>");
    for (qsizetype at = track.indexOf(pointee); at >= 0; at = track.indexOf(pointee, at + 1)) {
        const QStringView rest = QStringView(track).sliced(at + pointee.size());
        if (!(rest.startsWith(id) && rest.size() > id.size() && rest[id.size()] == u'"'))
            continue;
        if (std::any_of(clips.begin(), clips.end(),
                        [&](const Range& c) { return at >= c.location && at < c.location + c.length; }))
            return std::nullopt;
        const qsizetype from = track.lastIndexOf(open, at);
        const qsizetype to = track.indexOf(close, at);
        if (from < 0 || to < 0)
            return std::nullopt;
        const QString envelope = track.mid(from, to - from);
        for (const Match& m : allMatches(patterns().eventValue, envelope))
            out.push_back({from + m[1].location, m[1].length});
    }
    return out;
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

// Every clip's gain range, and the samples the enabled clips play (asked of
// `peaks`, measured later).
Clips readClips(const QString& track, const Range& trackRange, const std::vector<Range>& matches, Samples& samples,
                Peaks& peaks)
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
        const auto file = samples.find(clip);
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
std::optional<QString> trackReason(const QString& track, const std::optional<Fader>& fader, bool preSends,
                                   const std::vector<Range>& clips, Automation automation,
                                   std::optional<std::vector<Range>>& followed)
{
    if (!fader)
        return pick(QStringLiteral("mixer not recognised, left untouched"),
                    QStringLiteral("mikser yapısı tanınamadı, dokunulmadı"));
    if (volumeAutomated(track, *fader)) {
        if (automation == Automation::skip)
            return volumeAutomationMessage();
        followed = volumeEvents(track, *fader, clips);
        if (!followed)
            return volumeAutomationMessage();
    }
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
    std::optional<std::vector<Range>> points;   // of followed automation, within the track
};

// One audio track: none when it holds no audio clips. A track that a rule
// before its clips leaves untouched has its row done already. `clips`
// counts the clips of the set's tracks so far.
std::optional<TrackReading> readTrack(const Project& project, const Range& trackRange, qint64 l, bool preSends,
                                      Samples& samples, Peaks& peaks, size_t& clips, Automation automation)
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
    if ((t.row.skip = trackReason(track, t.fader, preSends, clipMatches, automation, t.points)))
        return t;
    t.clips = readClips(track, trackRange, clipMatches, samples, peaks);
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
    // Followed automation: every event stays between the fader's floor and top too.
    std::vector<double> values;
    const QString track = t.points ? viewOf(project.text, t.range) : QString();
    for (const Range& r : t.points.value_or(std::vector<Range>{}))
        values.push_back(parseNumber(viewOf(track, r)).value_or(std::nan("")));
    if (std::any_of(values.begin(), values.end(), [](double v) { return !std::isfinite(v); })) {
        row.skip = notANumberMessage();
        return row;
    }
    const double M = followedMaximum(t.fader->gain, faderCeiling, values, faderCeiling);
    const double F = followedFloor(t.fader->gain, faderFloor, values, pointFloor, faderDownAt);
    gainRule(row, *level, t.fader->gain, target, M, ceiling, F, peaks.truePeakCeiling(parts));
    if (row.skip)
        return row;
    // Held where a point lands on the top or the floor, not the fader itself.
    const bool atPointTop = M < faderCeiling && std::abs(row.fresh - M) <= 1e-9 * M;
    const bool atPointFloor = F > faderFloor && std::abs(row.fresh - F) <= 1e-9 * F;
    if (row.limited && !row.note && (atPointTop || atPointFloor))
        row.note = automationLimitNote();
    if (t.points) {
        row.followed = true;
        std::vector<Range>& points = project.points[row.uid];
        std::vector<double>& proof = project.proofPoints[row.uid];
        for (size_t i = 0; i < t.points->size(); ++i) {
            const Range& r = (*t.points)[i];
            points.push_back({t.range.location + r.location, r.length});
            proof.push_back(values[i] > faderDownAt ? values[i] : 0.0);
        }
    }
    std::vector<Range>& faders = project.faders[row.uid];
    for (const Range& value : t.fader->values)
        faders.push_back({t.range.location + t.fader->block.location + value.location, value.length});
    project.clips.insert(row.uid, t.clips.ranges);
    return row;
}

// Every audio track that holds audio clips, the samples its clips play asked
// of `peaks`.
std::vector<TrackReading> readTracks(const Project& project, Peaks& peaks, Automation automation)
{
    const bool preSends = hasPreFaderSends(project.text);
    Samples samples(project.path);
    std::vector<TrackReading> readings;
    const std::vector<Range> tracks = elementMatches(project.text, trackElement);
    refusePast(trackLimit, tracks.size());
    size_t clips = 0;
    for (qint64 l = 0; l < qint64(tracks.size()); ++l)
        if (auto reading = readTrack(project, tracks[size_t(l)], l, preSends, samples, peaks, clips, automation))
            readings.push_back(std::move(*reading));
    return readings;
}

} // namespace

Plan plan(const Request& request)
{
    const std::shared_ptr<Project> project = readProject(request.path);   // fails unless it is a Live set
    Peaks peaks(request.context);
    std::vector<TrackReading> readings = readTracks(*project, peaks, request.context.automation);
    peaks.measureWanted();
    std::vector<Row> rows;
    for (TrackReading& reading : readings)
        rows.push_back(decideTrack(*project, reading, peaks, request.target));
    Plan::Proof proof;
    proof.points = project->proofPoints;
    return planWith(std::move(rows), project, request, write, std::move(proof));
}

} // namespace trimly::ableton
