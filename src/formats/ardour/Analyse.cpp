#include "formats/ardour/Ardour.h"

#include "Paths.h"
#include "audio/Loudness.h"
#include "audio/Peaks.h"
#include "files/Read.h"
#include "files/Search.h"
#include "text/Numbers.h"
#include "text/Utf8.h"

#include <pugixml.hpp>

#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace trimly::ardour {

namespace {

using Node = pugi::xml_node;

// The session versions the format changed at: sends keep their level in a
// nested amp before 6000, tracks name their playlist by id from 6000 on, and
// a send's level is the control named "gaincontrol" from 7000 on.
constexpr int firstVersion = 3000;
constexpr int sendsOwnLevel = 6000;
constexpr int namedSendLevel = 7000;

// What one node of the parser's tree takes on a 64-bit system: an element,
// an attribute. Every element starts with "<" and every attribute holds "=",
// so their counts in the text bound the tree before it is made.
constexpr qint64 elementBytes = 64;
constexpr qint64 attributeBytes = 40;

bool is(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

QByteArrayView viewOf(const char* text)
{
    return QByteArrayView(text, qsizetype(std::strlen(text)));
}

QString textOf(pugi::xml_attribute a)
{
    return QString::fromUtf8(a.value());
}

// A flag the way Ardour reads one: "1", or yes or true in any case or cut
// short ("y", "Tr"), or their opposites; none for anything else.
std::optional<bool> flagOf(pugi::xml_attribute a)
{
    const QByteArrayView text = viewOf(a.value());
    auto startOf = [&](const char* word) {
        return !text.isEmpty() && text.size() <= qsizetype(std::strlen(word)) &&
               QByteArrayView(word).first(text.size()).compare(text, Qt::CaseInsensitive) == 0;
    };
    if (text == "1" || startOf("yes") || startOf("true"))
        return true;
    if (text == "0" || startOf("no") || startOf("false"))
        return false;
    return std::nullopt;
}

bool inactive(Node route)
{
    return flagOf(route.attribute("active")) == false;
}

// A number the way Ardour reads it back: none when there is no attribute;
// NaN when its text is no number (nothing can follow from it).
std::optional<double> numberOf(pugi::xml_attribute a)
{
    if (!a)
        return std::nullopt;
    return parseNumber(viewOf(a.value())).value_or(std::numeric_limits<double>::quiet_NaN());
}

std::optional<qint64> integerOf(QByteArrayView text)
{
    qint64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.isEmpty())
        return std::nullopt;
    return value;
}

QString notASessionMessage()
{
    return pick(QStringLiteral("This is not a readable Ardour session."),
                QStringLiteral("Bu dosya okunabilir bir Ardour oturumu değil."));
}

QString inactiveMessage()
{
    return pick(QStringLiteral("track is inactive, left untouched"), QStringLiteral("kanal etkin değil, dokunulmadı"));
}

QString noFaderMessage()
{
    return pick(QStringLiteral("fader not found, left untouched"), QStringLiteral("fader bulunamadı, dokunulmadı"));
}

QString fixedSendMessage()
{
    return pick(QStringLiteral("has a pre-fader send without a level to match, left untouched"),
                QStringLiteral("seviyesi ayarlanamayan bir pre-fader send var, dokunulmadı"));
}

QString sharedPlaylistMessage()
{
    return pick(QStringLiteral("shares its playlist with another track, left untouched"),
                QStringLiteral("çalma listesini başka bir kanalla paylaşıyor, dokunulmadı"));
}

QString compoundMessage()
{
    return pick(QStringLiteral("plays compound regions, left untouched"),
                QStringLiteral("birleşik bölgeler çalıyor, dokunulmadı"));
}

QString sendLimitNote()
{
    return pick(QStringLiteral("a pre-fader send would pass its maximum"),
                QStringLiteral("bir pre-fader send en yüksek değerini aşardı"));
}

// The session's text parsed in place into a tree, for the length of the
// analysis: names and values point into `work`, a copy of the text at the
// same offsets, so every value's place in the session is known.
struct Document {
    QByteArray work;
    pugi::xml_document tree;
    int version = 0;
    double sampleRate = 0;
    double superclockRate = defaultSuperclockRate;

    Node root() const { return tree.document_element(); }
    qint64 offsetOf(const char* text) const { return qint64(text - work.constData()); }
};

// Refuses a text whose tree would pass treeLimit, before it is made.
void boundTree(const QByteArray& bytes)
{
    const qint64 elements = std::count(bytes.begin(), bytes.end(), '<');
    const qint64 attributes = std::count(bytes.begin(), bytes.end(), '=');
    if (elements * elementBytes + attributes * attributeBytes > treeLimit)
        throw EngineError(tooLargeMessage());
}

int versionOf(Node session)
{
    // Ardour 2 wrote "2.0.0"; later versions one number (3001, 6000, 7003).
    const QByteArrayView text = viewOf(session.attribute("version").value());
    const qsizetype dot = text.indexOf('.');
    const auto number = integerOf(dot < 0 ? text : text.first(dot));
    if (!number || *number < 0 || *number > std::numeric_limits<int>::max())
        return 0;
    return dot < 0 ? int(*number) : int(std::min<qint64>(*number, 1000) * 1000);
}

std::unique_ptr<Document> readDocument(const QByteArray& bytes)
{
    if (!isUtf8(bytes))
        throw EngineError(notASessionMessage());
    boundTree(bytes);
    auto document = std::make_unique<Document>();
    document->work = QByteArray(bytes.constData(), bytes.size());
    const pugi::xml_parse_result result = document->tree.load_buffer_inplace(
        document->work.data(), size_t(document->work.size()),
        pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_embed_pcdata, pugi::encoding_utf8);
    if (!result) {
        const auto [line, column] = lineAndColumn(bytes, result.offset);
        throw EngineError(pick(QStringLiteral("This is not a readable Ardour session: %1 (line %2, column %3)."),
                               QStringLiteral("Bu dosya okunabilir bir Ardour oturumu değil: %1 (satır %2, sütun %3)."))
                              .arg(QString::fromUtf8(result.description()))
                              .arg(line)
                              .arg(column));
    }
    const Node session = document->root();
    if (!session || !is(session.name(), "Session"))
        throw EngineError(notASessionMessage());
    document->version = versionOf(session);
    if (document->version < firstVersion)
        throw EngineError(pick(QStringLiteral("This session was saved by Ardour 2. Open it in Ardour 3 or later and save it first."),
                               QStringLiteral("Bu oturum Ardour 2 ile kaydedilmiş. Önce Ardour 3 ya da sonrasında açıp kaydet.")));
    document->sampleRate = numberOf(session.attribute("sample-rate")).value_or(0);
    if (const auto rate = numberOf(session.child("TempoMap").attribute("superclocks-per-second")))
        document->superclockRate = *rate;
    return document;
}

// The text of an attribute's value in the session's bytes: [begin, end).
std::pair<qint64, qint64> spanOf(const Document& document, const QByteArray& bytes, pugi::xml_attribute a)
{
    const qint64 begin = document.offsetOf(a.value());
    if (begin < 1 || begin > bytes.size() || (bytes[begin - 1] != '"' && bytes[begin - 1] != '\''))
        throw InternalError("an attribute value outside its quotes");
    const qint64 end = bytes.indexOf(bytes[begin - 1], begin);
    if (end < 0)
        throw InternalError("an attribute value without its closing quote");
    return {begin, end};
}

// Where a value lies in the session's bytes: between the quotes of the
// attribute `a` of `element`; for an attribute it lacks, after its last one.
Value valueAt(const Document& document, const QByteArray& bytes, Node element, pugi::xml_attribute a, double fallback)
{
    Value v;
    if (a) {
        std::tie(v.begin, v.end) = spanOf(document, bytes, a);
        v.value = numberOf(a).value_or(fallback);
        return v;
    }
    v.missing = true;
    v.value = fallback;
    if (const pugi::xml_attribute last = element.last_attribute()) {
        v.begin = spanOf(document, bytes, last).second + 1;
    } else {
        v.begin = document.offsetOf(element.name()) + qint64(std::strlen(element.name()));
    }
    v.end = v.begin;
    return v;
}

// The session options the analysis needs.
struct Options {
    double maxGain = defaultMaxGain;
    QStringList searchPath;   // audio-search-path, as written
};

Options optionsOf(Node session)
{
    Options options;
    for (Node option : session.child("Config").children("Option")) {
        const char* name = option.attribute("name").value();
        if (is(name, "max-gain")) {
            const auto value = numberOf(option.attribute("value"));
            if (value && std::isfinite(*value) && *value > 0)
                options.maxGain = *value;
        } else if (is(name, "audio-search-path")) {
            const QString value = textOf(option.attribute("value"));
            // Ardour separates the folders as the system it runs on does.
            const QChar separator = value.contains(QLatin1Char(';')) ? QLatin1Char(';') : QLatin1Char(':');
            for (const QString& folder : value.split(separator, Qt::SkipEmptyParts))
                options.searchPath << folder;
        }
    }
    return options;
}

// Where the session's audio files are found: a source's name is a path of
// its own or a file name in the session's sound folders, searched in the
// order Ardour searches them; a file that is not there is the one of that
// name in the session folder, as for a session moved from another computer.
class SoundFiles {
public:
    SoundFiles(const QString& session, const QStringList& searchPath) : search({{parentOf(session), 3}})
    {
        const QString folder = parentOf(session);
        if (statusOf(folder + QStringLiteral("/sounds")).directory)   // sessions of Ardour 2 kept this
            folders << folder + QStringLiteral("/sounds");
        // interchange/<one folder>/audiofiles: its name may differ from the session's.
        const QString interchange = folder + QStringLiteral("/interchange");
        if (statusOf(interchange).directory) {
            QStringList names;
            try {
                names = listDirectory(interchange);
            } catch (const EngineError&) {
            }
            names.sort();
            for (const QString& name : names)
                if (!name.startsWith(QLatin1Char('.')) && statusOf(interchange + QLatin1Char('/') + name).directory)
                    folders << interchange + QLatin1Char('/') + name + QStringLiteral("/audiofiles");
        }
        for (const QString& extra : searchPath)
            folders << (extra.startsWith(QLatin1Char('/')) ? extra : folder + QLatin1Char('/') + extra);
    }

    std::optional<QString> find(const QString& name)
    {
        const auto known = found.constFind(name);
        if (known != found.constEnd())
            return *known;
        std::optional<QString> path;
        if (name.startsWith(QLatin1Char('/'))) {
            if (statusOf(name).regular)
                path = name;
        } else if (!name.isEmpty()) {
            for (const QString& folder : folders)
                if (const QString candidate = folder + QLatin1Char('/') + name; statusOf(candidate).regular) {
                    path = candidate;
                    break;
                }
        }
        if (!path && !name.isEmpty())
            path = search.find(fileNameOf(name));
        found.insert(name, path);
        return path;
    }

private:
    QStringList folders;
    NameSearch search;
    QHash<QString, std::optional<QString>> found;
};

// The session's sources and playlists, by id (and playlists by name, as
// tracks of Ardour 3 to 5 name theirs).
struct Catalogue {
    QHash<QByteArrayView, Node> sources;
    QHash<QByteArrayView, Node> playlists;
    QHash<QByteArrayView, Node> playlistsByName;
};

Catalogue catalogueOf(Node session)
{
    Catalogue c;
    for (Node source : session.child("Sources").children("Source"))
        c.sources.insert(viewOf(source.attribute("id").value()), source);
    for (Node playlist : session.child("Playlists").children("Playlist")) {
        c.playlists.insert(viewOf(playlist.attribute("id").value()), playlist);
        const QByteArrayView name = viewOf(playlist.attribute("name").value());
        if (!c.playlistsByName.contains(name))
            c.playlistsByName.insert(name, playlist);
    }
    return c;
}

// The audio playlist a route plays, when it is an audio track: `playlist`
// may be empty (it names one the session lacks, which plays nothing).
struct AudioTrack {
    Node route;
    Node playlist;
};

std::optional<AudioTrack> audioTrackOf(Node route, const Catalogue& catalogue)
{
    if (const pugi::xml_attribute id = route.attribute("audio-playlist"))
        return AudioTrack{route, catalogue.playlists.value(viewOf(id.value()))};
    if (route.attribute("midi-playlist") || is(route.attribute("default-type").value(), "midi"))
        return std::nullopt;
    const pugi::xml_attribute name = route.child("Diskstream").attribute("playlist");
    if (!name)   // a bus, the master or the monitor
        return std::nullopt;
    const Node playlist = catalogue.playlistsByName.value(viewOf(name.value()));
    if (playlist && is(playlist.attribute("type").value(), "midi"))
        return std::nullopt;
    return AudioTrack{route, playlist};
}

// Whether an automation list below `node` drives the parameter `ids` names
// (a state other than Off plays or writes it).
bool automated(Node node, std::initializer_list<const char*> ids)
{
    struct Finder : pugi::xml_tree_walker {
        std::initializer_list<const char*> ids;
        bool found = false;
        bool for_each(pugi::xml_node& n) override
        {
            if (!is(n.name(), "AutomationList"))
                return true;
            const char* id = n.attribute("automation-id").value();
            const pugi::xml_attribute state = n.attribute("state");
            if (std::any_of(ids.begin(), ids.end(), [&](const char* p) { return is(id, p); }) && state &&
                !is(state.value(), "Off"))
                found = true;
            return !found;
        }
    } finder;
    finder.ids = ids;
    node.traverse(finder);
    return finder.found;
}

// The values of the events of every gain automation list of the amp, where
// they lie in the session's bytes: each event is a line "<time> <value>".
// None when some event cannot be read as such.
std::optional<std::vector<Value>> gainEvents(Node amp, const Document& document, const QByteArray& bytes)
{
    std::vector<Node> lists;
    struct Finder : pugi::xml_tree_walker {
        std::vector<Node>* lists;
        bool for_each(pugi::xml_node& n) override
        {
            if (is(n.name(), "AutomationList") && is(n.attribute("automation-id").value(), "gain"))
                lists->push_back(n);
            return true;
        }
    } finder;
    finder.lists = &lists;
    amp.traverse(finder);
    std::vector<Value> points;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (Node list : lists) {
        const Node events = list.child("events");
        if (!events)
            continue;
        const char* text = events.child_value();
        const qint64 begin = document.offsetOf(text);
        const qint64 size = qint64(std::strlen(text));
        // Parsed in place: numbers alone keep their offsets in the session.
        if (size == 0 || begin < 0 || begin + size > bytes.size() ||
            QByteArrayView(bytes).sliced(begin, size) != QByteArrayView(text, size))
            return std::nullopt;
        qint64 at = begin;
        const qint64 end = begin + size;
        auto word = [&]() -> std::pair<qint64, qint64> {
            while (at < end && space(bytes[at]) && bytes[at] != '\n')
                ++at;
            const qint64 from = at;
            while (at < end && !space(bytes[at]))
                ++at;
            return {from, at};
        };
        while (at < end) {
            while (at < end && space(bytes[at]))
                ++at;
            if (at == end)
                break;
            word();   // the time
            const auto [from, to] = word();
            if (from == to)
                return std::nullopt;
            Value v;
            v.begin = from;
            v.end = to;
            v.value = parseNumber(QByteArrayView(bytes).sliced(from, to - from)).value_or(std::nan(""));
            points.push_back(v);
            while (at < end && bytes[at] != '\n') {
                if (!space(bytes[at]))
                    return std::nullopt;   // more than a time and a value
                ++at;
            }
        }
    }
    return points;
}

// The control that holds a send's level, as the session's version keeps it.
Node sendLevel(Node send, int version)
{
    if (version >= namedSendLevel) {
        for (Node control : send.children("Controllable"))
            if (is(control.attribute("name").value(), "gaincontrol"))
                return control;
        return {};
    }
    if (version < sendsOwnLevel)
        if (const Node nested = send.child("Processor").child("Controllable"))
            return nested;
    return send.child("Controllable");
}

bool isSend(Node processor)
{
    const char* type = processor.attribute("type").value();
    return (is(type, "intsend") || is(type, "send")) && !is(processor.attribute("role").value(), "Listen");
}

// One channel of a region: the file it plays and the gain of its source.
struct Channel {
    QString key;     // its request to the peaks
    double gain = 1;
};

// A region that plays: its channels, at its scale-amplitude.
struct Play {
    std::vector<Channel> channels;
    double gain = 1;
};

// A track as read, before its audio is measured.
struct TrackReading {
    Row row;
    Node playlist;
    Edit edit;
    std::vector<Play> plays;
    bool missing = false;      // some region plays audio that is not there
    bool notNumber = false;    // some level of its regions or sources is no number
};

// The regions of the playlist: every region's scale-amplitude for the
// write, and what the unmuted ones play asked of the peaks.
void readRegions(TrackReading& t, const Document& document, const QByteArray& bytes, const Catalogue& catalogue,
                 SoundFiles& files, Peaks& peaks)
{
    for (Node region : t.playlist.children("Region")) {
        const pugi::xml_attribute scale = region.attribute("scale-amplitude");
        Value v = valueAt(document, bytes, region, scale, 1);
        if (!std::isfinite(v.value))
            t.notNumber = true;
        t.edit.regions.push_back(v);
        if (flagOf(region.attribute("muted")) == true)
            continue;
        if (region.child("NestedSource")) {
            t.row.skip = compoundMessage();
            return;
        }
        const auto start = secondsOf(viewOf(region.attribute("start").value()), document.sampleRate, document.superclockRate);
        const auto length = secondsOf(viewOf(region.attribute("length").value()), document.sampleRate, document.superclockRate);
        const bool span = start && length && *start >= 0 && *length > 0;
        Play play;
        play.gain = std::abs(v.value);
        for (int n = 0;; ++n) {
            const std::string name = "source-" + std::to_string(n);
            const pugi::xml_attribute id = region.attribute(name.c_str());
            if (!id)
                break;
            const Node source = catalogue.sources.value(viewOf(id.value()));
            if (source.attribute("playlist")) {
                t.row.skip = compoundMessage();
                return;
            }
            const double gain = numberOf(source.attribute("gain")).value_or(1);
            if (!std::isfinite(gain))
                t.notNumber = true;
            const auto path = source ? files.find(textOf(source.attribute("name"))) : std::nullopt;
            if (!path) {
                t.missing = true;
                continue;
            }
            if (span) {
                peaks.want(*path, start, length);
                play.channels.push_back({Peaks::keyFor(*path, start, length), std::abs(gain)});
            } else {   // a span in musical time, or none: the whole file counts
                peaks.want(*path);
                play.channels.push_back({Peaks::keyFor(*path), std::abs(gain)});
            }
        }
        if (play.channels.empty())
            t.missing = true;
        else
            t.plays.push_back(std::move(play));
    }
}

// One audio track: its fader, sends and the rules that need no audio, then
// its regions asked of the peaks.
TrackReading readTrack(const AudioTrack& track, const Document& document, const QByteArray& bytes,
                       const Catalogue& catalogue, SoundFiles& files, Peaks& peaks, Automation automation)
{
    TrackReading t;
    t.playlist = track.playlist;
    Row& row = t.row;
    row.name = textOf(track.route.attribute("name"));
    if (inactive(track.route)) {
        row.skip = inactiveMessage();
        return t;
    }
    Node amp;
    std::vector<Node> sends;   // those before the amp
    for (Node processor : track.route.children("Processor")) {
        if (is(processor.attribute("type").value(), "amp")) {
            amp = processor;
            break;
        }
        if (isSend(processor))
            sends.push_back(processor);
    }
    Node control;
    for (Node c : amp.children("Controllable"))
        if (is(c.attribute("name").value(), "gaincontrol")) {
            control = c;
            break;
        }
    if (!control || !control.attribute("value")) {
        row.skip = noFaderMessage();
        return t;
    }
    t.edit.fader = valueAt(document, bytes, control, control.attribute("value"), 1);
    // Gain automation that plays (or writes) sets the fader: left untouched,
    // or followed, every event moving with the fader whatever the list's state.
    if (automated(amp, {"gain"})) {
        if (automation == Automation::skip) {
            row.skip = volumeAutomationMessage();
            return t;
        }
        const auto points = gainEvents(amp, document, bytes);
        if (!points) {
            row.skip = unfollowedAutomationMessage();
            return t;
        }
        t.edit.points = *points;
        row.followed = true;
    }
    for (Node send : sends) {
        if (automated(send, {"gain", "send"})) {
            row.skip = automatedPreSendMessage();
            return t;
        }
        const Node level = sendLevel(send, document.version);
        if (!level || !level.attribute("value")) {
            row.skip = fixedSendMessage();
            return t;
        }
        t.edit.sends.push_back(valueAt(document, bytes, level, level.attribute("value"), 1));
    }
    if (!track.playlist)
        return t;
    readRegions(t, document, bytes, catalogue, files, peaks);
    return t;
}

// The request key of a region's channels measured as one (combine()).
QString combinedKey(const Play& play)
{
    QString key = QStringLiteral("channels");
    for (const Channel& c : play.channels)
        key += QLatin1Char('|') + c.key + QLatin1Char('|') + QString::number(c.gain, 'g', 17);
    return key;
}

// For loudness the channels of a region sound together, as one programme:
// they are measured as one level.
bool combined(const Play& play, Measure measure)
{
    return measure == Measure::loudness && play.channels.size() > 1;
}

// The parts the track plays for Peaks::level: each channel of each region
// at its source's gain times the region's, or the region's channels as one.
std::vector<Part> partsOf(const TrackReading& t, Measure measure)
{
    std::vector<Part> parts;
    for (const Play& play : t.plays) {
        if (combined(play, measure)) {
            parts.push_back({combinedKey(play), play.gain});
            continue;
        }
        for (const Channel& c : play.channels)
            parts.push_back({c.key, c.gain * play.gain});
    }
    return parts;
}

// The channels of a region as one level: the loudest peaks, and the blocks'
// energies summed as BS.1770 sums channels.
std::optional<Level> combine(const Play& play, const QHash<QString, Level>& measured)
{
    Level level;
    std::vector<double> blocks;
    bool anyBlocks = false;
    for (const Channel& c : play.channels) {
        const auto hit = measured.constFind(c.key);
        if (hit == measured.constEnd())
            return std::nullopt;
        level.peak = std::max(level.peak, hit->peak * c.gain);
        level.truePeak = std::max(level.truePeak, hit->truePeak * c.gain);
        if (!std::isfinite(hit->peak))
            level.peak = hit->peak;
        if (!hit->blocks)
            continue;
        anyBlocks = true;
        if (blocks.size() < hit->blocks->size())
            blocks.resize(hit->blocks->size());
        for (size_t i = 0; i < hit->blocks->size(); ++i)
            blocks[i] += (*hit->blocks)[i] * c.gain * c.gain;
    }
    if (anyBlocks)
        level.blocks = std::make_shared<const std::vector<double>>(std::move(blocks));
    return level;
}

// For loudness: every region of several channels measured as one.
void combineChannels(const std::vector<TrackReading>& readings, Peaks& peaks, Measure measure)
{
    QSet<QString> asked;
    for (const TrackReading& t : readings) {
        for (const Play& play : t.plays) {
            if (!combined(play, measure))
                continue;
            const QString key = combinedKey(play);
            if (asked.contains(key))
                continue;
            asked.insert(key);
            if (const auto level = combine(play, peaks.cache()))
                peaks.wantMeasured(key, [level = *level]() -> std::optional<Level> { return level; });
        }
    }
    if (!asked.isEmpty())
        peaks.measureWanted();
}

// Whether every number the write would make of the row is one Ardour keeps.
bool writable(const Edit& edit, const Row& row)
{
    auto fits = [](double v) {
        const float f = float(v);
        return std::isfinite(v) && std::abs(v) <= double(std::numeric_limits<float>::max()) && std::isfinite(f);
    };
    if (!fits(row.fresh) || !(float(row.fresh) > 0))
        return false;
    for (const Value& r : edit.regions)
        if (!fits(r.value * row.k))
            return false;
    for (const Value& s : edit.sends)
        if (!fits(s.value / row.k))
            return false;
    for (const Value& p : edit.points)
        if (!fits(p.value / row.k))
            return false;
    return true;
}

// The row of a track once its audio is measured.
Row decideTrack(Project& project, TrackReading& t, const Peaks& peaks, double target, Measure measure)
{
    Row& row = t.row;
    if (row.skip)
        return row;
    auto skip = [&](const QString& why) {
        row.skip = why;
        return row;
    };
    const double g = t.edit.fader.value;
    if (g <= 0)
        return skip(faderDownMessage());
    if (t.missing)
        return skip(audioMissingMessage());
    const std::vector<Part> parts = partsOf(t, measure);
    const auto P = parts.empty() ? std::optional<double>(0) : peaks.level(parts);
    if (!P)
        return skip(audioMissingMessage());
    if (*P <= 0 && !t.notNumber)
        return skip(silentMessage());
    auto finite = [](const Value& v) { return std::isfinite(v.value); };
    const bool sendsNumbers = std::all_of(t.edit.sends.begin(), t.edit.sends.end(), finite) &&
                              std::all_of(t.edit.points.begin(), t.edit.points.end(), finite);
    if (t.notNumber || !sendsNumbers || !std::isfinite(g))
        return skip(notANumberMessage());

    // A pre-fader send's level is divided by the clip gain and stays within
    // the maximum: to the gain rule, a lower fader maximum, the one at which
    // the send lands on it.
    double M = project.maxGain;
    for (const Value& s : t.edit.sends)
        if (std::abs(s.value) > 0)
            M = std::min(M, g * project.maxGain / std::abs(s.value));
    const double bySends = M;
    // Followed automation: every event stays within the maximum too.
    std::vector<double> values;
    for (const Value& p : t.edit.points)
        values.push_back(p.value);
    M = followedMaximum(g, M, values, project.maxGain);
    gainRule(row, *P, g, target, M, std::nullopt, std::nullopt, peaks.truePeakCeiling(parts));
    if (row.skip)
        return row;
    if (row.limited && !row.note && M < project.maxGain && std::abs(row.fresh - M) <= 1e-9 * M)
        row.note = M < bySends ? automationLimitNote() : sendLimitNote();
    if (!writable(t.edit, row))
        return skip(silentMessage());
    project.edits.insert(row.uid, t.edit);
    return row;
}

// What the proof of the copy needs: the level of every pre-fader send as read.
Plan::Proof proofOf(const std::vector<TrackReading>& readings)
{
    Plan::Proof proof;
    for (const TrackReading& t : readings)
        for (const Value& s : t.edit.sends)
            if (std::isfinite(s.value))
                proof.sends[t.row.uid].push_back(s.value);
    for (const TrackReading& t : readings)
        if (t.row.followed && !t.row.skip)
            for (const Value& p : t.edit.points)
                proof.points[t.row.uid].push_back(std::max(p.value, 0.0));
    return proof;
}

// Every audio track of the session in the order of its routes, its regions
// asked of `peaks`. Rows carry the route's id as their uid (its place among
// the routes when the id is missing or repeats).
std::vector<TrackReading> readTracks(const Document& document, const QByteArray& bytes, SoundFiles& files, Peaks& peaks,
                                     Automation automation)
{
    const Node session = document.root();
    const Catalogue catalogue = catalogueOf(session);
    std::vector<AudioTrack> tracks;
    int n = 0;
    QSet<QString> uids;
    std::vector<QString> ids;
    for (Node route : session.child("Routes").children("Route")) {
        ++n;
        if (const auto track = audioTrackOf(route, catalogue)) {
            QString uid = textOf(route.attribute("id"));
            if (uid.isEmpty() || uids.contains(uid))
                uid = QStringLiteral("route ") + QString::number(n);
            uids.insert(uid);
            ids.push_back(uid);
            tracks.push_back(*track);
        }
    }
    // A playlist that several tracks play changes for all of them at once.
    QHash<const void*, int> players;
    for (const AudioTrack& track : tracks)
        if (track.playlist)
            ++players[track.playlist.internal_object()];

    std::vector<TrackReading> readings;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const AudioTrack& track = tracks[i];
        TrackReading t;
        if (track.playlist && players.value(track.playlist.internal_object()) > 1) {
            t.row.name = textOf(track.route.attribute("name"));
            t.row.skip = sharedPlaylistMessage();
            if (inactive(track.route))
                t.row.skip = inactiveMessage();
        } else {
            t = readTrack(track, document, bytes, catalogue, files, peaks, automation);
        }
        t.row.uid = ids[i];
        if (t.row.name.isEmpty())
            t.row.name = QStringLiteral("Track ") + QString::number(i + 1);
        readings.push_back(std::move(t));
    }
    return readings;
}

} // namespace

bool isSession(QByteArrayView head)
{
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.sliced(3);
    auto skipSpace = [&] {
        while (!head.isEmpty() && (head[0] == ' ' || head[0] == '\t' || head[0] == '\r' || head[0] == '\n'))
            head = head.sliced(1);
    };
    auto skipPast = [&](QByteArrayView end) {
        const qsizetype at = head.indexOf(end);
        head = at < 0 ? QByteArrayView() : head.sliced(at + end.size());
        return at >= 0;
    };
    for (;;) {
        skipSpace();
        if (head.startsWith("<?")) {
            if (!skipPast("?>"))
                return false;
        } else if (head.startsWith("<!--")) {
            if (!skipPast("-->"))
                return false;
        } else if (head.startsWith("<!DOCTYPE")) {
            const qsizetype subset = head.indexOf('[');
            const qsizetype close = head.indexOf('>');
            if (subset >= 0 && subset < close ? !skipPast("]") || !skipPast(">") : !skipPast(">"))
                return false;
        } else {
            break;
        }
    }
    if (!head.startsWith("<Session") || head.size() <= 8)
        return false;
    const char after = head[8];
    return after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '>' || after == '/';
}

QByteArray gainText(double value)
{
    char buffer[64];
    return formatG(double(float(value)), 17, buffer).toByteArray();
}

std::optional<double> secondsOf(QByteArrayView text, double sampleRate, double superclockRate)
{
    if (const qsizetype at = text.indexOf('@'); at >= 0)
        text = text.first(at);
    if (text.isEmpty())
        return std::nullopt;
    if (text[0] == 'a') {
        const auto ticks = integerOf(text.sliced(1));
        if (!ticks || !(superclockRate > 0) || !std::isfinite(superclockRate))
            return std::nullopt;
        return double(*ticks) / superclockRate;
    }
    if (text[0] >= '0' && text[0] <= '9') {
        const auto samples = integerOf(text);
        if (!samples || !(sampleRate > 0) || !std::isfinite(sampleRate))
            return std::nullopt;
        return double(*samples) / sampleRate;
    }
    return std::nullopt;
}

Plan plan(const Request& request)
{
    auto project = std::make_shared<Project>();
    project->path = request.path;
    project->bytes = readWholeFile(request.path, sessionLimit);
    std::unique_ptr<Document> document = readDocument(project->bytes);
    const Options options = optionsOf(document->root());
    project->maxGain = options.maxGain;
    SoundFiles files(request.path, options.searchPath);
    Peaks peaks(request.context);
    std::vector<TrackReading> readings =
        readTracks(*document, project->bytes, files, peaks, request.context.automation);
    peaks.measureWanted();
    combineChannels(readings, peaks, request.context.measure);
    std::vector<Row> rows;
    for (TrackReading& t : readings)
        rows.push_back(decideTrack(*project, t, peaks, request.target, request.context.measure));
    Plan::Proof proof = proofOf(readings);
    readings.clear();
    document.reset();   // the tree goes; the write needs the bytes and the edits alone
    return planWith(std::move(rows), project, request, write, std::move(proof));
}

} // namespace trimly::ardour
