#include "formats/studio/Studio.h"

#include "Paths.h"
#include "audio/Peaks.h"
#include "text/Numbers.h"

#include <QUrl>

#include <algorithm>
#include <limits>

namespace trimly::studio {

const Patterns& patterns()
{
    static const Patterns p{
        compilePattern(QStringLiteral("<MediaTrack\\b.*?</MediaTrack>")),
        compilePattern(QStringLiteral("<AudioEvent\\b[^>]*?(?:/>|>.*?</AudioEvent>)")),
        compilePattern(QStringLiteral("<Attributes x:id=\"volumeCurve\"[^>]*>")),
        compilePattern(QStringLiteral("<AudioTrackChannel\\b[^>]*>")),
        compilePattern(QStringLiteral("<UID x:id=\"uniqueID\" uid=\"([^\"]+)\"")),
        compilePattern(QStringLiteral("<UID x:id=\"channelID\" uid=\"([^\"]+)\"")),
        compilePattern(QStringLiteral("<AudioClip\\b[^>]*>")),
        compilePattern(QStringLiteral("<AutomationRegion\\b.*?</AutomationRegion>")),
        compilePattern(QStringLiteral("^[^>]*>")),
    };
    return p;
}

void Envelopes::add(const QString& name)
{
    if (name.contains(QLatin1Char('"')))
        quoted << name;
    else
        names.insert(name);
}

namespace {

QString noPeakMessage()
{
    return pick(QStringLiteral("no peak data or silent, left untouched"),
                QStringLiteral("peak bilgisi yok ya da sessiz, dokunulmadı"));
}

// Two tracks on one mixer channel share its fader: moving it for one would
// change the other, and the write would edit the same tag twice.
QString sharedChannelMessage()
{
    return pick(QStringLiteral("shares its mixer channel with another track, left untouched"),
                QStringLiteral("mikser kanalını başka bir kanalla paylaşıyor, dokunulmadı"));
}

// Refuses a song whose documents declare more than documentsLimit together.
// A missing document counts nothing here; reading it names it.
void refuseLargeDocuments(const Zip& zip)
{
    qint64 total = 0;
    for (const QString& name : {songEntry, mixerEntry, poolEntry}) {
        const auto entry = std::find_if(zip.entries.begin(), zip.entries.end(),
                                        [&](const ZipEntry& e) { return e.name() == name; });
        if (entry != zip.entries.end())   // each counted up to past the limit: ZIP64 sizes could overflow the sum
            total += qint64(std::min<quint64>(entry->method == 0 ? entry->csize : entry->usize, documentsLimit + 1));
    }
    if (total > documentsLimit)
        throw EngineError(tooLargeMessage());
}

// The start tag at the beginning of an element's text, or the empty text;
// a view of `element` (viewOf), never a copy.
QString startTag(const QString& element)
{
    const auto m = firstMatchFrom(patterns().startTag, element, 0);
    return m ? viewOf(element, (*m)[0]) : QString();
}

// Every envelope entry, in archive order, whose data holds automation: one
// that does not end with "events[]}". Only envelopes the song names after a
// url="media:/// are looked at (no region can name another), and each is
// inflated through a small buffer that keeps its last bytes only.
Envelopes readEnvelopes(const Zip& zip, const QString& song)
{
    static const QString url = QStringLiteral("url=\"media:///");
    QSet<QString> named;   // each name after a url="media:///, up to the next double quote
    for (qsizetype at = song.indexOf(url); at >= 0; at = song.indexOf(url, at + 1)) {
        const qsizetype from = at + url.size();
        const qsizetype quote = song.indexOf(QLatin1Char('"'), from);
        if (quote >= 0)
            named.insert(song.mid(from, quote - from));
    }
    static const QByteArray empty = "events[]}";
    Envelopes envelopes;
    for (const ZipEntry& entry : zip.entries) {
        const QString name = entry.name();
        if (!name.endsWith(QLatin1String(".envelopex")))
            continue;
        const bool mentioned = name.contains(QLatin1Char('"')) ? song.contains(url + name + QLatin1Char('"'))
                                                                : named.contains(name);
        if (mentioned && zip.tail(entry, empty.size()) != empty)
            envelopes.add(name);
    }
    return envelopes;
}

// Clip id -> stored peak (linear); a later clip with the same id wins.
QHash<QString, double> clipPeaks(const QString& pool)
{
    QHash<QString, double> peaks;
    const std::vector<Range> clips = allRanges(patterns().clip, pool);
    refusePast(clipLimit, clips.size());
    for (const Range& r : clips) {
        const QString tag = viewOf(pool, r);
        const auto id = attributeValue(tag, QStringLiteral("mediaID"));
        const auto peak = attributeValue(tag, QStringLiteral("peak"));
        if (!id || !peak)
            continue;
        if (const auto value = parseNumber(*peak))
            peaks.insert(*id, *value);
    }
    return peaks;
}

// The audio file of each clip of the media pool, for measures other than the
// stored sample peak: the first url="..." inside the clip's element (a file
// URL), or, when that path is not there (a song moved from another machine),
// the file of that name in the song's Media folder.
QHash<QString, QString> clipFiles(const QString& pool, const QString& songFolder)
{
    QHash<QString, QString> files;
    static const QString url = QStringLiteral("url=\"");
    const std::vector<Range> clips = allRanges(patterns().clip, pool);
    refusePast(clipLimit, clips.size());
    for (const Range& r : clips) {
        const QString tag = viewOf(pool, r);
        const auto id = attributeValue(tag, QStringLiteral("mediaID"));
        if (!id)
            continue;
        const qint64 from = r.location + r.length;
        const qint64 end = tag.endsWith(QLatin1String("/>")) ? from : pool.indexOf(QLatin1String("</AudioClip>"), from);
        const qsizetype at = end > from ? pool.indexOf(url, from) : -1;
        if (at < 0 || at >= end)
            continue;
        const qsizetype quote = pool.indexOf(QLatin1Char('"'), at + url.size());
        if (quote < 0)
            continue;
        const QUrl link(xmlUnescape(pool.mid(at + url.size(), quote - at - url.size())));
        QString file = link.isLocalFile() ? link.toLocalFile() : link.path();
        if (!statusOf(file).exists)
            file = songFolder + QStringLiteral("/Media/") + lastComponent(file);
        files.insert(*id, file);
    }
    return files;
}

// What the song holds apart from its tracks.
struct Found {
    QHash<QString, double> peaks;
    QHash<QString, Range> channels;
    Envelopes envelopes;
    // The stored peaks are sample peaks: for true peak and loudness, the
    // clips' audio files, measured.
    bool measuring = false;
    QHash<QString, QString> files;
    // Asked to follow volume automation, which a song's envelopes are not
    // known well enough to rewrite: the reason says so.
    bool following = false;
};

// One audio track as read, before its audio is measured.
struct TrackReading {
    Row row;
    std::vector<Range> events;   // within the track's text
    QHash<QString, Range>::const_iterator channel;
    std::vector<QString> clips;  // each event's clip id
};

// The song's three documents and what the write copies with them.
std::shared_ptr<Project> readProject(const QString& path)
{
    auto project = std::make_shared<Project>();
    project->path = path;
    project->zip = Zip::read(path);
    refuseLargeDocuments(project->zip);
    // In this order: a song without its mixer names the mixer, whatever else it lacks.
    project->song = project->zip.text(songEntry);
    project->mixer = project->zip.text(mixerEntry);
    return project;
}

// The raw value attributeValue finds, as a view of the tag: a value of any
// length is never copied.
std::optional<QStringView> valueIn(const QString& tag, const QString& name)
{
    const QString key = name + QStringLiteral("=\"");
    for (qsizetype at = tag.indexOf(key, 1); at >= 0; at = tag.indexOf(key, at + 1)) {
        if (!tag[at - 1].isSpace())
            continue;
        const qsizetype from = at + key.size();
        const qsizetype quote = tag.indexOf(QLatin1Char('"'), from);
        if (quote < 0)
            return std::nullopt;
        return QStringView(tag).sliced(from, quote - from);
    }
    return std::nullopt;
}

// Whether an automation region of the track sets its channel's volume from
// an envelope that holds automation: one region after another, none kept.
bool trackVolumeAutomated(const QString& track, const Envelopes& envelopes)
{
    for (qint64 at = 0;;) {
        const auto m = firstMatchFrom(patterns().region, track, at);
        if (!m)
            return false;
        if (hasVolumeAutomation({viewOf(track, (*m)[0])}, envelopes))
            return true;
        at = (*m)[0].location + (*m)[0].length;
    }
}

// One MediaTrack element at `range` of the song text: none when it is no
// audio track with a mixer channel and events. A track that its automation
// leaves untouched has its row done already. `events` counts the events of
// the song's tracks so far.
std::optional<TrackReading> readTrack(const Project& project, const Range& range, const Found& found, size_t& events)
{
    // Everything below searches the track's own text only, in place.
    const QString track = viewOf(project.song, range);
    const QString head = startTag(track);
    if (attributeValue(head, QStringLiteral("mediaType")) != QStringLiteral("Audio"))
        return std::nullopt;
    TrackReading t;
    t.events = allRanges(patterns().event, track);
    events += t.events.size();
    refusePast(clipLimit, events);
    const auto id = firstCapture(patterns().channelID, track);
    if (!id)
        return std::nullopt;
    t.channel = found.channels.find(*id);
    if (t.channel == found.channels.end() || t.events.empty())
        return std::nullopt;

    const auto name = valueIn(head, QStringLiteral("name"));
    t.row.name = name ? shownAttribute(*name) : QStringLiteral("?");
    t.row.uid = *id;
    t.row.range = range;
    if (trackVolumeAutomated(track, found.envelopes)) {
        t.row.skip = found.following ? unfollowedAutomationMessage() : volumeAutomationMessage();
        return t;
    }
    for (const Range& r : t.events)
        t.clips.push_back(attributeValue(startTag(viewOf(track, r)), QStringLiteral("clipID")).value_or(QString()));
    return t;
}

// The track's level and its ceiling, or the reason it has none.
struct Level {
    double peak = -std::numeric_limits<double>::infinity();
    std::optional<double> truePeakCeiling;
    std::optional<QString> skip;
};

// The loudest event: its clip's stored peak times its own level. A NaN
// product never wins the comparison.
Level storedLevel(const TrackReading& t, const QString& track, const Found& found)
{
    Level level;
    bool unknownClip = false;
    for (size_t i = 0; i < t.events.size(); ++i) {
        const double clipPeak = found.peaks.value(t.clips[i], 0);
        unknownClip = unknownClip || clipPeak <= 0;
        level.peak = std::max(level.peak, clipPeak * eventLevel(viewOf(track, t.events[i])));
    }
    if (unknownClip || level.peak <= 0)
        level.skip = noPeakMessage();
    return level;
}

// For true peak and loudness: the clips' audio as measured, the events as
// one programme.
Level measuredLevel(const TrackReading& t, const QString& track, const Found& found, const Peaks& peaks)
{
    Level level;
    std::vector<Part> parts;
    bool missing = false;
    for (size_t i = 0; i < t.events.size(); ++i) {
        const auto file = found.files.constFind(t.clips[i]);
        if (file == found.files.constEnd())
            missing = true;
        else
            parts.push_back({Peaks::keyFor(*file), eventLevel(viewOf(track, t.events[i]))});
    }
    const auto measured = missing ? std::nullopt : peaks.level(parts);
    if (!measured)
        level.skip = audioMissingMessage();
    else if (*measured <= 0)
        level.skip = silentMessage();
    else
        level = {*measured, peaks.truePeakCeiling(parts), std::nullopt};
    return level;
}

// The row of a track once its audio is measured.
Row decideTrack(Project& project, TrackReading& t, const Found& found, const Peaks& peaks, double target)
{
    Row& row = t.row;
    if (row.skip)
        return row;
    const QString track = viewOf(project.song, row.range);
    const Level level = found.measuring ? measuredLevel(t, track, found, peaks) : storedLevel(t, track, found);
    if ((row.skip = level.skip))
        return row;
    const QString tag = viewOf(project.mixer, *t.channel);
    const double fader = parseNumber(attributeValue(tag, QStringLiteral("gain")).value_or(QStringLiteral("1"))).value_or(1);
    if (fader <= 0) {
        row.skip = faderDownMessage();
        return row;
    }
    gainRule(row, level.peak, fader, target, faderCeiling, std::nullopt, std::nullopt, level.truePeakCeiling);

    Edit edit{{}, *t.channel};
    for (const Range& r : t.events)
        edit.events.push_back({row.range.location + r.location, r.length});
    project.edits.insert(row.uid, std::move(edit));
    return row;
}

// What the song holds apart from its tracks.
Found readFound(const Project& project, const Request& request)
{
    const QString pool = project.zip.text(poolEntry);
    Found found;
    found.envelopes = readEnvelopes(project.zip, project.song);
    found.peaks = clipPeaks(pool);
    found.channels = mixerChannels(project.mixer);
    found.measuring = request.context.measure != Measure::peak;
    found.following = request.context.automation == Automation::follow;
    if (found.measuring)
        found.files = clipFiles(pool, parentOf(request.path));
    return found;
}

// Every audio track with a mixer channel and events; for measures other
// than the stored sample peak, the audio every event of the song plays asked
// of `peaks`.
std::vector<TrackReading> readTracks(const Project& project, const Found& found, Peaks& peaks)
{
    if (found.measuring) {
        const std::vector<Range> events = allRanges(patterns().event, project.song);
        refusePast(clipLimit, events.size());
        for (const Range& r : events) {
            const QString clip =
                attributeValue(startTag(viewOf(project.song, r)), QStringLiteral("clipID")).value_or(QString());
            if (const auto file = found.files.constFind(clip); file != found.files.constEnd())
                peaks.want(*file);
        }
    }
    const std::vector<Range> tracks = allRanges(patterns().track, project.song);
    refusePast(trackLimit, tracks.size());
    std::vector<TrackReading> readings;
    size_t events = 0;
    for (const Range& r : tracks)
        if (auto reading = readTrack(project, r, found, events))
            readings.push_back(std::move(*reading));
    return readings;
}

// Rows that name the same channel are all left untouched, whatever their own
// state: one fader cannot make two different moves.
void leaveSharedChannels(std::vector<Row>& rows, QHash<QString, Edit>& edits)
{
    QHash<QString, int> uses;
    for (const Row& row : rows)
        ++uses[row.uid];
    for (Row& row : rows) {
        if (row.skip || uses.value(row.uid) < 2)
            continue;
        Row plain;
        plain.id = row.id;
        plain.name = row.name;
        plain.uid = row.uid;
        plain.range = row.range;
        plain.skip = sharedChannelMessage();
        row = plain;
        edits.remove(row.uid);
    }
}

} // namespace

QHash<QString, Range> mixerChannels(const QString& mixer)
{
    QHash<QString, Range> channels;
    // The id search runs from each channel's end. Channels start one after the
    // other, so a search whose hit lies past the next channel's end finds the
    // same hit again (the pattern looks neither back nor at anchors): it is
    // reused, and the mixer text is searched about once in all.
    std::optional<Match> id;
    bool searched = false;
    const std::vector<Range> tags = allRanges(patterns().channel, mixer);
    refusePast(trackLimit, tags.size());
    for (const Range& tag : tags) {
        const qint64 end = tag.location + tag.length;
        if (!searched || (id && (*id)[0].location < end)) {
            id = firstMatchFrom(patterns().uniqueID, mixer, end);
            searched = true;
        }
        if (id)
            channels.insert(textOf(mixer, (*id)[1]), tag);
    }
    return channels;
}

double eventLevel(const QString& event)
{
    const auto m = firstMatchFrom(patterns().volumeCurve, event, 0);
    if (!m)
        return 1;
    const auto level = attributeValue(viewOf(event, (*m)[0]), QStringLiteral("level"));
    return level ? parseNumber(*level).value_or(1) : 1;
}

bool hasVolumeAutomation(const QStringList& regions, const Envelopes& envelopes)
{
    static const QString url = QStringLiteral("url=\"media:///");
    for (const QString& region : regions) {
        if (!region.contains(QLatin1String("AudioTrackChannel/volume")))
            continue;
        // The name after each url="media:/// runs to the next double quote.
        for (qsizetype at = region.indexOf(url); at >= 0; at = region.indexOf(url, at + 1)) {
            const qsizetype from = at + url.size();
            const qsizetype quote = region.indexOf(QLatin1Char('"'), from);
            if (quote >= 0 && envelopes.names.contains(region.mid(from, quote - from)))
                return true;
        }
        for (const QString& name : envelopes.quoted)
            if (region.contains(url + name + QLatin1Char('"')))
                return true;
    }
    return false;
}

Plan plan(const Request& request)
{
    const std::shared_ptr<Project> project = readProject(request.path);
    const Found found = readFound(*project, request);
    Peaks peaks(request.context);
    std::vector<TrackReading> readings = readTracks(*project, found, peaks);
    if (found.measuring)   // the stored peaks need no measuring
        peaks.measureWanted();
    std::vector<Row> rows;
    for (TrackReading& reading : readings)
        rows.push_back(decideTrack(*project, reading, found, peaks, request.target));
    leaveSharedChannels(rows, project->edits);
    return planWith(std::move(rows), project, request, write);
}

} // namespace trimly::studio
