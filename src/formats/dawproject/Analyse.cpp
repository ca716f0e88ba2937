#include "formats/dawproject/Dawproject.h"

#include "Paths.h"
#include "audio/AudioFile.h"
#include "audio/Peaks.h"
#include "text/Numbers.h"
#include "text/Patterns.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <memory>

namespace trimly::dawproject {

namespace {

// What one walk over the whole document finds before any track is examined.
struct Found {
    QSet<QString> content;     // tracks with notes or video
    QSet<QString> automated;   // parameters that "Points" automate
    QHash<QString, std::vector<int>> points;   // the "Points" of each parameter
    bool linked = false;       // some "Clip" refers to another
    QSet<QString> receivers;   // channels that other channels or sends play into
    qint64 clips = 0;          // "Audio" elements bound to a track
};

QString faderFormatMessage()
{
    return pick(QStringLiteral("fader format not supported, left untouched"),
                QStringLiteral("fader biçimi desteklenmiyor, dokunulmadı"));
}

std::shared_ptr<Project> readProject(const QString& path)
{
    auto project = std::make_shared<Project>();
    project->path = path;
    project->zip = Zip::read(path);
    const ZipEntry document = project->zip.entry(QStringLiteral("project.xml"));
    if ((document.method == 0 ? document.csize : document.usize) > documentLimit)
        throw EngineError(tooLargeMessage());
    project->xml = Xml::parse(project->zip.data(document));
    const auto root = project->xml.root();
    if (!root || !project->xml.named(*root, "Project"))
        throw EngineError(pick(QStringLiteral("This is not a DAWproject file."),
                               QStringLiteral("Bu dosya bir DAWproject dosyası değil.")));
    return project;
}

// The one walk: each element is bound to the track its nearest "track"
// attribute (its own or an ancestor's) names. Elements come parents first,
// so a parent's binding is known when its children are reached.
Found walk(const Xml& xml, QHash<QString, std::vector<int>>& audio)
{
    Found found;
    // Whether a "Notes" holds a "Note": one lies in the range of its descendants.
    std::vector<int> notes;
    for (int i = 0; i < xml.size(); ++i)
        if (xml.named(i, "Note"))
            notes.push_back(i);
    auto holdsNote = [&](int i) {
        const auto next = std::upper_bound(notes.begin(), notes.end(), i);
        return next != notes.end() && *next < xml.end(i);
    };
    // The element whose "track" attribute binds each element, or -1.
    std::vector<int> bound(size_t(xml.size()), -1);
    for (int i = 0; i < xml.size(); ++i) {
        const std::optional<QString> own = xml.attribute(i, "track");
        const int parent = xml.parent(i);
        bound[size_t(i)] = own ? i : parent >= 0 ? bound[size_t(parent)] : -1;

        if (bound[size_t(i)] >= 0) {
            const bool isAudio = xml.named(i, "Audio");
            if (isAudio || xml.named(i, "Video") || (xml.named(i, "Notes") && holdsNote(i))) {
                const QString track = own ? *own : *xml.attribute(bound[size_t(i)], "track");
                if (isAudio) {
                    audio[track].push_back(i);
                    refusePast(clipLimit, size_t(++found.clips));
                }
                else
                    found.content.insert(track);
            }
        }
        if (xml.named(i, "Points")) {
            if (const auto target = xml.firstChild(i, "Target"))
                if (const auto parameter = xml.attribute(*target, "parameter")) {
                    found.automated.insert(*parameter);
                    found.points[*parameter].push_back(i);
                }
        } else if (xml.named(i, "Clip")) {
            if (xml.attribute(i, "reference"))
                found.linked = true;
        } else if (xml.named(i, "Channel")) {
            if (const auto destination = xml.attribute(i, "destination"))
                found.receivers.insert(*destination);
        } else if (xml.named(i, "Sends")) {
            for (int send : xml.kids(i))
                if (const auto destination = xml.attribute(send, "destination"))
                    found.receivers.insert(*destination);
        }
    }
    return found;
}

// Every "Track" below the root's first "Structure", nested ones included, in document order.
std::vector<int> tracks(const Xml& xml)
{
    const auto structure = xml.firstChild(*xml.root(), "Structure");
    return structure ? xml.descendants(*structure, "Track") : std::vector<int>{};
}

// A send level the write can divide: a finite linear value.
bool linearLevel(const Xml& xml, int volume)
{
    const auto v = parseNumber(xml.attribute(volume, "value").value_or(QString()));
    const QString unit = xml.attribute(volume, "unit").value_or(QStringLiteral("linear"));
    return v && std::isfinite(*v) && unit == QLatin1String("linear");
}

bool automated(const Xml& xml, int volume, const Found& found)
{
    const auto id = xml.attribute(volume, "id");
    return id && found.automated.contains(*id);
}

// The volumes of the channel's pre-fader sends, in document order, and
// whether some pre-fader send has no volume (a level the write cannot divide).
std::pair<std::vector<int>, bool> preSendVolumes(const Xml& xml, int channel)
{
    std::vector<int> out;
    bool missing = false;
    if (const auto sends = xml.firstChild(channel, "Sends"))
        for (int send : xml.kids(*sends))
            if (xml.attribute(send, "type") == QLatin1String("pre")) {
                if (const auto volume = xml.firstChild(send, "Volume"))
                    out.push_back(*volume);
                else
                    missing = true;
            }
    return {out, missing};
}

// The archive names the track's clips play, or none for a clip whose audio is
// not embedded (no File, no path, or external).
std::vector<std::optional<QString>> clipEntries(const Xml& xml, const std::vector<int>& clips)
{
    std::vector<std::optional<QString>> names;
    for (int audio : clips) {
        const auto file = xml.firstChild(audio, "File");
        const auto name = file ? xml.attribute(*file, "path") : std::nullopt;
        if (!name || xml.attribute(*file, "external") == QLatin1String("true"))
            names.push_back(std::nullopt);
        else
            names.push_back(*name);
    }
    return names;
}

// The entries the track's clips play; none when a clip's audio is not embedded.
std::optional<std::vector<Part>> partsOf(const std::vector<std::optional<QString>>& entries, const Extraction& extracted)
{
    std::vector<Part> parts;
    for (const auto& name : entries) {
        if (!name)
            return std::nullopt;
        parts.push_back({extracted.keyOf(*name), 1.0});
    }
    return parts;
}

// A track as read, before its audio is measured: its row (already skipped by
// a rule before the audio, or waiting for it) and what the rules after need.
struct TrackReading {
    Row row;
    int volume = -1;
    int channel = -1;
    double g = 1;
    std::vector<int> pre;
    bool preWithoutLevel = false;
    bool playedThrough = false;   // other channels or sends play into its channel
    std::vector<std::optional<QString>> entries;   // the archive names its clips play
    std::vector<std::pair<int, bool>> points;       // followed automation: each point, in decibels or not
};

// The points of the automation of `volume`, when they can follow the fader:
// "RealPoint"s of "Points" in a linear or a decibel unit (a unit left out is
// the volume's own). None for any other unit or kind of point.
std::optional<std::vector<std::pair<int, bool>>> followedPoints(const Xml& xml, int volume, const Found& found)
{
    std::vector<std::pair<int, bool>> out;
    const QString own = xml.attribute(volume, "unit").value_or(QStringLiteral("linear"));
    for (int points : found.points.value(xml.attribute(volume, "id").value_or(QString()))) {
        const QString unit = xml.attribute(points, "unit").value_or(own);
        if (unit != QLatin1String("linear") && unit != QLatin1String("decibel"))
            return std::nullopt;
        for (int kid : xml.kids(points)) {
            if (xml.named(kid, "Target"))
                continue;
            if (!xml.named(kid, "RealPoint") || !xml.attribute(kid, "value"))
                return std::nullopt;
            out.push_back({kid, unit == QLatin1String("decibel")});
        }
    }
    return out;
}

// A point's value as a linear gain; 0 when it is fully down, NaN when it is
// no finite number (minus infinity in decibels is fully down).
double pointGain(const Xml& xml, const std::pair<int, bool>& point)
{
    const double v = parseNumber(xml.attribute(point.first, "value").value_or(QString())).value_or(std::nan(""));
    const double gain = point.second ? (v <= pointDownDb ? 0.0 : linear(v)) : std::max(v, 0.0);
    return std::isfinite(gain) ? gain : std::nan("");
}

// One track: none when it has no id, no audio or no channel. The archive
// entries its clips play are asked of `peaks`, measured later.
std::optional<TrackReading> readTrack(Project& project, int track, const Found& found, Extraction& extracted,
                                      Peaks& peaks, const std::optional<FileStamp>& archive, Automation automation)
{
    const Xml& xml = project.xml;
    const auto id = xml.attribute(track, "id");
    const auto channel = xml.firstChild(track, "Channel");
    if (!id || !project.audio.contains(*id) || !channel)
        return std::nullopt;

    TrackReading t;
    Row& row = t.row;
    row.name = shownName(xml.attribute(track, "name").value_or(*id));
    row.uid = *id;
    t.channel = *channel;
    const auto channelId = xml.attribute(*channel, "id");
    t.playedThrough = channelId && found.receivers.contains(*channelId);
    auto skip = [&](const QString& why) {
        row.skip = why;
        return t;
    };

    const auto volume = xml.firstChild(*channel, "Volume");
    if (!volume)
        return skip(faderFormatMessage());
    t.volume = *volume;
    t.g = parseNumber(xml.attribute(*volume, "value").value_or(QString())).value_or(1);
    // Only linear faders: a decibel value would need its own conversion.
    if (xml.attribute(*volume, "unit").value_or(QStringLiteral("linear")) != QLatin1String("linear"))
        return skip(faderFormatMessage());
    if (automated(xml, *volume, found)) {
        if (automation == Automation::skip)
            return skip(volumeAutomationMessage());
        const auto points = followedPoints(xml, *volume, found);
        if (!points)
            return skip(unfollowedAutomationMessage());
        t.points = *points;
        row.followed = true;
    }
    std::tie(t.pre, t.preWithoutLevel) = preSendVolumes(xml, *channel);
    if (std::any_of(t.pre.begin(), t.pre.end(), [&](int v) { return automated(xml, v, found); }))
        return skip(automatedPreSendMessage());
    if (found.content.contains(*id))
        return skip(pick(QStringLiteral("contains MIDI or video, left untouched"),
                         QStringLiteral("MIDI ya da video var, dokunulmadı")));
    if (found.linked)
        return skip(pick(QStringLiteral("project uses linked clips, left untouched"),
                         QStringLiteral("projede bağlantılı klipler var, dokunulmadı")));
    const std::vector<int>& clips = project.audio[*id];
    if (clips.empty())
        return skip(silentMessage());
    t.entries = clipEntries(xml, clips);
    for (const auto& name : t.entries)
        if (name)
            extracted.want(*name, peaks, archive);
    return t;
}

// The row of a track once its audio is measured.
Row decideTrack(Project& project, TrackReading& t, const Extraction& extracted, const Peaks& peaks, double target)
{
    const Xml& xml = project.xml;
    Row& row = t.row;
    if (row.skip)
        return row;
    auto skip = [&](const QString& why) {
        row.skip = why;
        return row;
    };
    // The largest peak over the track's audio (for loudness, its clips as one
    // programme), or none when some clip's audio is not embedded or cannot be read.
    const auto parts = partsOf(t.entries, extracted);
    const auto P = parts ? peaks.level(*parts) : std::nullopt;
    if (!P)
        return skip(pick(QStringLiteral("audio is not embedded or unreadable, left untouched"),
                         QStringLiteral("ses proje içine gömülü değil ya da okunamadı, dokunulmadı")));
    if (*P <= 0)
        return skip(silentMessage());
    if (t.g <= 0)
        return skip(faderDownMessage());
    // The write sets the fader's value and divides each pre-fader send's
    // linear level by k: without a value to set, or with a send level in
    // another unit or unreadable, the track's balance would change.
    const bool levels =
        !t.preWithoutLevel && std::all_of(t.pre.begin(), t.pre.end(), [&](int v) { return linearLevel(xml, v); });
    if (!xml.attribute(t.volume, "value") || !levels)
        return skip(faderFormatMessage());
    // Moving this fader would change what other tracks play through it.
    if (t.playedThrough)
        return skip(receivesMessage());

    const auto max = parseNumber(xml.attribute(t.volume, "max").value_or(QString()));
    double M = max ? std::max(lowestVolumeMax, *max) : unstatedVolumeMax;
    // A pre-fader send rises as the clip gain falls (its level is divided by
    // k) and must stay at or below the maximum it states: to the gain rule
    // that is a lower fader maximum, the one at which the send lands on its own.
    for (int send : t.pre) {
        const auto v = parseNumber(xml.attribute(send, "value").value_or(QString()));
        const auto sendMax = parseNumber(xml.attribute(send, "max").value_or(QString()));
        if (v && sendMax && *v > 0 && std::isfinite(*sendMax))
            M = std::min(M, t.g * *sendMax / *v);
    }
    // Followed automation: every point stays within the volume's maximum too.
    const double volumeMax = max ? std::max(lowestVolumeMax, *max) : unstatedVolumeMax;
    std::vector<double> values;
    for (const auto& point : t.points)
        values.push_back(pointGain(xml, point));
    if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); }))
        return skip(notANumberMessage());
    const double bySends = M;
    M = followedMaximum(t.g, M, values, volumeMax);
    // A decibel point stays above the level read as fully down.
    std::optional<double> F;
    if (std::any_of(t.points.begin(), t.points.end(), [](const auto& p) { return p.second; }))
        F = followedFloor(t.g, 0, values, linear(pointDownDb + 0.001), linear(pointDownDb));
    gainRule(row, *P, t.g, target, M, std::nullopt, F > 0.0 ? F : std::nullopt, peaks.truePeakCeiling(*parts));
    if (row.skip)
        return row;
    if (row.limited && !row.note && M < bySends && std::abs(row.fresh - M) <= 1e-9 * M)
        row.note = automationLimitNote();
    if (!t.points.empty())
        project.points.insert(row.uid, t.points);
    project.volumes.insert(row.uid, t.volume);
    project.preSends.insert(row.uid, t.pre);
    return row;
}

// Every track that plays audio, the archive entries its clips play asked of
// `peaks`, measured straight from the archive's bytes. An unchanged archive's
// peaks may be remembered from an earlier analysis.
std::vector<TrackReading> readTracks(Project& project, Extraction& extracted, Peaks& peaks, Automation automation)
{
    const Found found = walk(project.xml, project.audio);
    const std::optional<FileStamp> archive = FileStamp::of(project.path);
    std::vector<TrackReading> readings;
    const std::vector<int> list = tracks(project.xml);
    refusePast(trackLimit, list.size());
    for (int track : list)
        if (auto reading = readTrack(project, track, found, extracted, peaks, archive, automation))
            readings.push_back(std::move(*reading));
    return readings;
}

// What the proof of the copy needs: the level of every pre-fader send as
// read, by its track's uid.
Plan::Proof proofOf(const Project& project, const std::vector<TrackReading>& readings)
{
    Plan::Proof proof;
    for (const TrackReading& reading : readings)
        for (int volume : reading.pre)
            if (const auto v = parseNumber(project.xml.attribute(volume, "value").value_or(QString())); v && std::isfinite(*v))
                proof.sends[reading.row.uid].push_back(*v);
    for (const TrackReading& reading : readings)
        if (reading.row.followed && !reading.row.skip)
            for (const auto& point : reading.points)
                proof.points[reading.row.uid].push_back(pointGain(project.xml, point));
    return proof;
}

} // namespace

Extraction::Extraction(const Zip& zip, const QString& archive) : zip(zip), archive(archive) {}

QString Extraction::keyOf(const QString& name) const
{
    return archive + QLatin1Char('|') + name;
}

void Extraction::want(const QString& name, Peaks& peaks, const std::optional<FileStamp>& stamp)
{
    if (asked.contains(name))
        return;
    asked.insert(name);
    const Zip& archiveZip = zip;
    // Remembered across analyses by the archive's path and stamp and the entry's name.
    peaks.wantReader(keyOf(name),
                     [&archiveZip, name]() -> std::unique_ptr<AudioReader> {
                         try {
                             return AudioReader::open(archiveZip.source(archiveZip.entry(name)), name);
                         } catch (const std::exception&) {   // missing, damaged or too large: this clip fails
                             return nullptr;
                         }
                     },
                     stamp);
}

Plan plan(const Request& request)
{
    const std::shared_ptr<Project> project = readProject(request.path);
    Peaks peaks(request.context);
    Extraction extracted(project->zip, request.path);
    std::vector<TrackReading> readings = readTracks(*project, extracted, peaks, request.context.automation);
    peaks.measureWanted();
    std::vector<Row> rows;
    for (TrackReading& reading : readings)
        rows.push_back(decideTrack(*project, reading, extracted, peaks, request.target));
    return planWith(std::move(rows), project, request, write, proofOf(*project, readings));
}

} // namespace trimly::dawproject
