#include "formats/reaper/Reaper.h"

#include "Files.h"
#include "Paths.h"
#include "audio/Peaks.h"
#include "text/Numbers.h"
#include "text/Utf8.h"

#include <QSet>

#include <cmath>

namespace trimly::reaper {

std::optional<qint64> parseInteger(const QString& text)
{
    qsizetype i = 0;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')))
        i = 1;
    if (i == text.size())
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < QLatin1Char('0') || text[j] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 value = text.mid(text[0] == QLatin1Char('+') ? 1 : 0).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

namespace {

struct Take {
    double soffs = 0;
    double rate = 1;
    double vol = 1;
    const RNode* source = nullptr;
};

// One item's own values.
struct Item {
    std::vector<Take> takes{1};
    double vol = 1;
    std::optional<qint64> volLine;
    double length = 0;
    bool muted = false;
};

// What the send pass found.
struct Sends {
    PreSends pre;
    QSet<qint64> automated;   // source tracks with an automated pre-fader send
};

// A track's own lines: its name, fader and how it sits in the routing.
struct Head {
    QString name;
    double fader = 1;
    std::optional<qint64> faderLine;
    bool folderParent = false;   // ISBUS 1: the tracks of its folder play through its fader
    bool receives = false;       // AUXRECV: other tracks send into it
};

// What a track's items play.
struct TrackAudio {
    double peak = 0;
    bool anyAudio = false;
    bool nonAudio = false;
    bool missing = false;
    bool takeEnvelope = false;
    std::vector<Edit::Item> items;
};

[[noreturn]] void notAProject()
{
    throw EngineError(pick(QStringLiteral("This is not a readable REAPER project."),
                           QStringLiteral("Bu dosya okunabilir bir REAPER projesi değil.")));
}

std::shared_ptr<Project> readProject(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = readWholeFile(path);
    } catch (const EngineError&) {
        notAProject();
    }
    const auto text = decodeUtf8(bytes);
    bytes.clear();
    if (!text || !text->startsWith(QLatin1String("<REAPER_PROJECT")))
        notAProject();
    auto project = std::make_shared<Project>();
    project->path = path;
    project->lines = splitLines(*text);
    project->root = buildTree(project->lines);
    if (project->root->kids.empty())
        notAProject();
    return project;
}

std::vector<const RNode*> tracks(const Project& project)
{
    std::vector<const RNode*> out;
    for (const auto& kid : project.block().kids)
        if (kid->tag == QLatin1String("TRACK"))
            out.push_back(kid.get());
    return out;
}

double numberOr(const QStringList& tokens, int i, double fallback)
{
    if (i >= tokens.size())
        return fallback;
    return parseNumber(tokens[i]).value_or(fallback);
}

bool hasKid(const RNode& node, const char* tag)
{
    return std::any_of(node.kids.begin(), node.kids.end(), [&](const auto& k) { return k->tag == QLatin1String(tag); });
}

// First pass: the sends that are not post-fader, and which of them are automated.
Sends collectSends(const Project& project, const std::vector<const RNode*>& list)
{
    Sends sends;
    for (const RNode* track : list) {
        std::optional<qint64> pending;
        for (qint64 i : track->lines) {
            const QStringList t = tokenize(project.lines[i]);
            if (t.isEmpty())
                continue;
            if (t[0] == QLatin1String("AUXRECV") && t.size() >= 4) {
                const auto src = parseInteger(t[1]);
                const auto vol = parseNumber(t[3]);
                if (!src || !vol)
                    continue;
                if (t[2] == QLatin1String("0")) {
                    pending.reset();
                } else {
                    sends.pre[*src].push_back({i, *vol});
                    pending = *src;
                }
            } else if (t[0] == QLatin1String("<AUXVOLENV") && pending) {
                if (const RNode* env = kidAt(*track, i); env && envelopeInUse(*env, project.lines))
                    sends.automated.insert(*pending);
            }
        }
    }
    return sends;
}

Head readHead(const Project& project, const RNode& track)
{
    Head head;
    for (qint64 i : track.lines) {
        const QStringList t = tokenize(project.lines[i]);
        if (t.isEmpty())
            continue;
        if (t[0] == QLatin1String("NAME") && t.size() >= 2) {
            head.name = t[1];
        } else if (t[0] == QLatin1String("VOLPAN") && t.size() >= 2) {
            head.fader = parseNumber(t[1]).value_or(1);
            head.faderLine = i;
        } else if (t[0] == QLatin1String("ISBUS") && t.size() >= 2) {
            head.folderParent = parseNumber(t[1]) == 1.0;
        } else if (t[0] == QLatin1String("AUXRECV")) {
            head.receives = true;
        }
    }
    return head;
}

Item readItem(const Project& project, const RNode& node)
{
    Item item;
    for (qint64 i : node.lines) {
        const QStringList t = tokenize(project.lines[i]);
        if (t.isEmpty())
            continue;
        const QString& key = t[0];
        if (key.startsWith(QLatin1Char('<'))) {
            if (key == QLatin1String("<SOURCE"))
                item.takes.back().source = kidAt(node, i);
            continue;
        }
        const double v = numberOr(t, 1, 0);
        if (key == QLatin1String("TAKE")) {
            item.takes.emplace_back();
        } else if (key == QLatin1String("LENGTH")) {
            item.length = v;
        } else if (key == QLatin1String("MUTE")) {
            item.muted = v != 0;
        } else if (key == QLatin1String("SOFFS")) {
            item.takes.back().soffs = v;
        } else if (key == QLatin1String("PLAYRATE")) {
            item.takes.back().rate = v;
        } else if (key == QLatin1String("VOLPAN")) {
            item.vol = v;
            item.volLine = i;
            if (t.size() >= 4)
                item.takes.front().vol = std::abs(numberOr(t, 3, 1));
        } else if (key == QLatin1String("TAKEVOLPAN") && t.size() >= 3) {
            item.takes.back().vol = std::abs(numberOr(t, 2, 1));
        }
    }
    return item;
}

QString lastToken(const Project& project, const RNode& node)
{
    const QStringList t = tokenize(project.lines[node.head]);
    return t.isEmpty() ? QString() : t.last();
}

bool isAudioSource(const QString& type)
{
    static const QStringList types = {"WAVE", "MP3", "FLAC", "VORBIS", "OPUS", "WAVPACK"};
    return types.contains(type);
}

// A FILE path as written in the project, resolved against its folder.
QString resolve(const QString& folder, QString file)
{
    if (file.startsWith(QLatin1Char('/')))
        return file;
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return folder + QLatin1Char('/') + file;
}

// The file a take plays and whether the whole file counts (a section source);
// none when the take plays no audio file.
std::optional<std::pair<QString, bool>> takeFile(const Project& project, const RNode& sourceNode)
{
    const RNode* source = &sourceNode;
    bool whole = false;
    if (lastToken(project, *source) == QLatin1String("SECTION")) {
        for (const auto& inner : source->kids)
            if (inner->tag == QLatin1String("SOURCE")) {
                source = inner.get();
                whole = true;
                break;
            }
    }
    for (qint64 i : source->lines) {
        const QStringList t = tokenize(project.lines[i]);
        if (t.size() >= 2 && t[0] == QLatin1String("FILE"))
            return isAudioSource(lastToken(project, *source)) ? std::optional(std::pair(t[1], whole)) : std::nullopt;
    }
    return std::nullopt;
}

// Measures every take of one item into the track's reading.
void measureItem(const Project& project, const RNode& node, const QString& folder, Peaks& peaks, TrackAudio& audio)
{
    const Item item = readItem(project, node);
    for (const RNode* env : descendants(node, QStringLiteral("VOLENV")))
        if (envelopeInUse(*env, project.lines))
            audio.takeEnvelope = true;

    for (const Take& take : item.takes) {
        if (!take.source)
            continue;
        const auto file = takeFile(project, *take.source);
        if (!file) {
            audio.nonAudio = true;
            continue;
        }
        audio.anyAudio = true;
        if (item.muted)
            continue;
        const QString path = resolve(folder, file->first);
        const auto peak = file->second ? peaks.measure(path) : peaks.measure(path, take.soffs, take.rate * item.length);
        if (!peak) {
            audio.missing = true;
            continue;
        }
        audio.peak = std::max(audio.peak, *peak * std::abs(item.vol) * take.vol);
    }
    audio.items.push_back({&node, item.volLine, item.volLine ? item.vol : 1.0});
}

// The first rule that leaves the track untouched, if any.
std::optional<QString> skipReason(const Project& project, const RNode& track, qint64 l, const Head& head,
                                  const TrackAudio& audio, const Sends& sends)
{
    const bool trackEnvelope = std::any_of(track.kids.begin(), track.kids.end(), [&](const auto& k) {
        return (k->tag == QLatin1String("VOLENV") || k->tag == QLatin1String("VOLENV2") ||
                k->tag == QLatin1String("VOLENV3")) &&
               envelopeInUse(*k, project.lines);
    });
    if (trackEnvelope)
        return volumeAutomationMessage();
    if (sends.automated.contains(l))
        return pick(QStringLiteral("has an automated pre-fader send, left untouched"),
                    QStringLiteral("otomasyonlu pre-fader send var, dokunulmadı"));
    if (audio.takeEnvelope)
        return pick(QStringLiteral("has a take volume envelope, left untouched"), QStringLiteral("take ses zarfı var, dokunulmadı"));
    if (audio.nonAudio)
        return pick(QStringLiteral("contains MIDI or other non-audio items, left untouched"),
                    QStringLiteral("MIDI ya da ses dışı öğe var, dokunulmadı"));
    if (audio.missing)
        return audioMissingMessage();
    if (audio.peak <= 0)
        return silentMessage();
    if (head.fader <= 0)
        return faderDownMessage();
    // Moving this fader would change what other tracks play through it.
    if (head.folderParent || head.receives)
        return pick(QStringLiteral("other tracks play through its fader, left untouched"),
                    QStringLiteral("başka kanallar bunun fader'ından geçiyor, dokunulmadı"));
    return std::nullopt;
}

// One track: its row, or none when it plays no audio.
std::optional<Row> analyseTrack(const Project& project, const RNode& track, qint64 l, const Sends& sends, Peaks& peaks,
                                double target, QHash<QString, Edit>& edits)
{
    if (!hasKid(track, "ITEM"))
        return std::nullopt;
    const Head head = readHead(project, track);
    TrackAudio audio;
    const QString folder = parentOf(project.path);
    for (const auto& kid : track.kids)
        if (kid->tag == QLatin1String("ITEM"))
            measureItem(project, *kid, folder, peaks, audio);
    if (!audio.anyAudio)
        return std::nullopt;

    Row row;
    row.name = head.name.isEmpty() ? QStringLiteral("Track ") + QString::number(l + 1) : head.name;
    row.uid = QString::number(l);
    row.skip = skipReason(project, track, l, head, audio, sends);
    if (!row.skip) {
        gainRule(row, audio.peak, head.fader, target, faderCeiling);
        edits.insert(row.uid, Edit{audio.items, head.faderLine, track.head});
    }
    return row;
}

} // namespace

Plan reaperPlan(const QString& path, double target)
{
    const std::shared_ptr<Project> project = readProject(path);
    const std::vector<const RNode*> list = tracks(*project);
    const Sends sends = collectSends(*project, list);

    Peaks peaks;
    std::vector<Row> rows;
    QHash<QString, Edit> edits;
    for (qint64 l = 0; l < qint64(list.size()); ++l)
        if (auto row = analyseTrack(*project, *list[size_t(l)], l, sends, peaks, target, edits))
            rows.push_back(std::move(*row));
    PreSends pre = sends.pre;
    return {rows, [project, rows, edits, pre, target] { return reaperWrite(*project, rows, edits, pre, target); }};
}

} // namespace trimly::reaper
