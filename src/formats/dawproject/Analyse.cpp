#include "formats/dawproject/Dawproject.h"

#include "Files.h"
#include "Paths.h"
#include "audio/Peaks.h"
#include "text/Numbers.h"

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
    bool linked = false;       // some "Clip" refers to another
    QSet<QString> receivers;   // channels that other channels or sends play into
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
    if (!root || project->xml[*root].name != QLatin1String("Project"))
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
        if (xml[i].name == QLatin1String("Note"))
            notes.push_back(i);
    auto holdsNote = [&](int i) {
        const auto next = std::upper_bound(notes.begin(), notes.end(), i);
        return next != notes.end() && *next < xml[i].end;
    };
    std::vector<std::optional<QString>> bound(size_t(xml.size()));
    for (int i = 0; i < xml.size(); ++i) {
        const XmlElement& e = xml[i];
        std::optional<QString> track = xml.attribute(i, u"track");
        if (!track && e.parent >= 0)
            track = bound[size_t(e.parent)];
        bound[size_t(i)] = track;

        if (track) {
            if (e.name == QLatin1String("Audio"))
                audio[*track].push_back(i);
            else if (e.name == QLatin1String("Video") ||
                     (e.name == QLatin1String("Notes") && holdsNote(i)))
                found.content.insert(*track);
        }
        if (e.name == QLatin1String("Points")) {
            if (const auto target = xml.firstChild(i, u"Target"))
                if (const auto parameter = xml.attribute(*target, u"parameter"))
                    found.automated.insert(*parameter);
        } else if (e.name == QLatin1String("Clip")) {
            if (xml.attribute(i, u"reference"))
                found.linked = true;
        } else if (e.name == QLatin1String("Channel")) {
            if (const auto destination = xml.attribute(i, u"destination"))
                found.receivers.insert(*destination);
        } else if (e.name == QLatin1String("Sends")) {
            for (int send : e.kids)
                if (const auto destination = xml.attribute(send, u"destination"))
                    found.receivers.insert(*destination);
        }
    }
    return found;
}

// Every "Track" below the root's first "Structure", nested ones included, in document order.
std::vector<int> tracks(const Xml& xml)
{
    const auto structure = xml.firstChild(*xml.root(), u"Structure");
    return structure ? xml.descendants(*structure, u"Track") : std::vector<int>{};
}

// A send level the write can divide: a finite linear value.
bool linearLevel(const Xml& xml, int volume)
{
    const auto v = parseNumber(xml.attribute(volume, u"value").value_or(QString()));
    const QString unit = xml.attribute(volume, u"unit").value_or(QStringLiteral("linear"));
    return v && std::isfinite(*v) && unit == QLatin1String("linear");
}

bool automated(const Xml& xml, int volume, const Found& found)
{
    const auto id = xml.attribute(volume, u"id");
    return id && found.automated.contains(*id);
}

// The volumes of the channel's pre-fader sends, in document order, and
// whether some pre-fader send has no volume (a level the write cannot divide).
std::pair<std::vector<int>, bool> preSendVolumes(const Xml& xml, int channel)
{
    std::vector<int> out;
    bool missing = false;
    if (const auto sends = xml.firstChild(channel, u"Sends"))
        for (int send : xml[*sends].kids)
            if (xml.attribute(send, u"type") == QLatin1String("pre")) {
                if (const auto volume = xml.firstChild(send, u"Volume"))
                    out.push_back(*volume);
                else
                    missing = true;
            }
    return {out, missing};
}

// The largest peak over the track's audio, or none when some clip's audio is
// not embedded or cannot be read (the others are still measured).
std::optional<double> measureTrack(const Xml& xml, const std::vector<int>& clips, Extraction& extracted, Peaks& peaks)
{
    double peak = 0;
    bool failed = false;
    for (int audio : clips) {
        const auto file = xml.firstChild(audio, u"File");
        const auto name = file ? xml.attribute(*file, u"path") : std::nullopt;
        if (!name || xml.attribute(*file, u"external") == QLatin1String("true")) {
            failed = true;
            continue;
        }
        const auto path = extracted.file(*name);
        const auto p = path ? peaks.measure(*path) : std::nullopt;
        if (!p) {
            failed = true;
            continue;
        }
        peak = std::max(peak, *p);
    }
    return failed ? std::nullopt : std::optional<double>(peak);
}

// One track: its row, or none when it has no id, no audio or no channel.
std::optional<Row> analyseTrack(Project& project, int track, const Found& found, Extraction& extracted, Peaks& peaks,
                                double target)
{
    const Xml& xml = project.xml;
    const auto id = xml.attribute(track, u"id");
    const auto channel = xml.firstChild(track, u"Channel");
    if (!id || !project.audio.contains(*id) || !channel)
        return std::nullopt;

    Row row;
    row.name = xml.attribute(track, u"name").value_or(*id);
    row.uid = *id;
    auto skip = [&](const QString& why) {
        row.skip = why;
        return row;
    };

    const auto volume = xml.firstChild(*channel, u"Volume");
    if (!volume)
        return skip(faderFormatMessage());
    const double g = parseNumber(xml.attribute(*volume, u"value").value_or(QString())).value_or(1);
    // Only linear faders: a decibel value would need its own conversion.
    if (xml.attribute(*volume, u"unit").value_or(QStringLiteral("linear")) != QLatin1String("linear"))
        return skip(faderFormatMessage());
    if (automated(xml, *volume, found))
        return skip(volumeAutomationMessage());
    const auto [pre, preWithoutLevel] = preSendVolumes(xml, *channel);
    if (std::any_of(pre.begin(), pre.end(), [&](int v) { return automated(xml, v, found); }))
        return skip(pick(QStringLiteral("has an automated pre-fader send, left untouched"),
                         QStringLiteral("otomasyonlu pre-fader send var, dokunulmadı")));
    if (found.content.contains(*id))
        return skip(pick(QStringLiteral("contains MIDI or video, left untouched"),
                         QStringLiteral("MIDI ya da video var, dokunulmadı")));
    if (found.linked)
        return skip(pick(QStringLiteral("project uses linked clips, left untouched"),
                         QStringLiteral("projede bağlantılı klipler var, dokunulmadı")));
    const std::vector<int>& clips = project.audio[*id];
    if (clips.empty())
        return skip(silentMessage());
    const auto P = measureTrack(xml, clips, extracted, peaks);
    if (!P)
        return skip(pick(QStringLiteral("audio is not embedded or unreadable, left untouched"),
                         QStringLiteral("ses proje içine gömülü değil ya da okunamadı, dokunulmadı")));
    if (*P <= 0)
        return skip(silentMessage());
    if (g <= 0)
        return skip(faderDownMessage());
    // The write sets the fader's value and divides each pre-fader send's
    // linear level by k: without a value to set, or with a send level in
    // another unit or unreadable, the track's balance would change.
    const bool levels =
        !preWithoutLevel && std::all_of(pre.begin(), pre.end(), [&](int v) { return linearLevel(xml, v); });
    if (!xml.attribute(*volume, u"value") || !levels)
        return skip(faderFormatMessage());
    // Moving this fader would change what other tracks play through it.
    const auto channelId = xml.attribute(*channel, u"id");
    if (channelId && found.receivers.contains(*channelId))
        return skip(pick(QStringLiteral("other tracks play through its fader, left untouched"),
                         QStringLiteral("başka kanallar bunun fader'ından geçiyor, dokunulmadı")));

    const auto max = parseNumber(xml.attribute(*volume, u"max").value_or(QString()));
    const double M = max ? std::max(lowestVolumeMax, *max) : unstatedVolumeMax;
    gainRule(row, *P, g, target, M);
    project.volumes.insert(*id, *volume);
    project.preSends.insert(*id, pre);
    return row;
}

} // namespace

Extraction::Extraction(const Zip& zip, const QString& folder) : zip(zip), folder(folder) {}

std::optional<QString> Extraction::file(const QString& name)
{
    if (const auto it = files.constFind(name); it != files.constEnd())
        return *it;
    const QString path =
        folder + QStringLiteral("/a") + QString::number(files.size()) + QLatin1Char('.') + extensionOf(name);
    try {
        writeNewFile(path, zip.data(zip.entry(name)));
    } catch (const std::exception&) {   // missing, damaged or too large: this clip fails
        return std::nullopt;
    }
    files.insert(name, path);
    return path;
}

Plan dawprojectPlan(const QString& path, double target)
{
    const std::shared_ptr<Project> project = readProject(path);
    const Found found = walk(project->xml, project->audio);

    // Audio is measured from copies in a folder of our own, removed on return.
    const TemporaryFolder folder;
    Extraction extracted(project->zip, folder.path());
    Peaks peaks;
    std::vector<Row> rows;
    for (int track : tracks(project->xml))
        if (auto row = analyseTrack(*project, track, found, extracted, peaks, target))
            rows.push_back(std::move(*row));
    return {rows, [project, rows, target] { return dawprojectWrite(*project, rows, target); }};
}

} // namespace trimly::dawproject
