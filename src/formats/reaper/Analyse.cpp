#include "formats/reaper/Reaper.h"

#include "audio/Peaks.h"
#include "text/Numbers.h"
#include "text/Utf8.h"

#include <QFile>
#include <QFileInfo>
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

// What the send pass found.
struct Sends {
    PreSends pre;
    QSet<qint64> automated;   // source tracks with an automated pre-fader send
};

[[noreturn]] void notAProject()
{
    throw EngineError(pick(QStringLiteral("This is not a readable REAPER project."),
                           QStringLiteral("Bu dosya okunabilir bir REAPER projesi değil.")));
}

std::shared_ptr<Project> readProject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        notAProject();
    const auto text = decodeUtf8(file.readAll());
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

// A FILE path as written in the project, resolved against its folder.
QString resolve(const QString& folder, QString file)
{
    if (file.startsWith(QLatin1Char('/')))
        return file;
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return folder + QLatin1Char('/') + file;
}

bool isAudioSource(const QString& type)
{
    static const QStringList types = {"WAVE", "MP3", "FLAC", "VORBIS", "OPUS", "WAVPACK"};
    return types.contains(type);
}

QString lastToken(const Project& project, const RNode& node)
{
    const QStringList t = tokenize(project.lines[node.head]);
    return t.isEmpty() ? QString() : t.last();
}

// One track's reading of its items and takes.
struct TrackAudio {
    double peak = 0;
    bool anyAudio = false;
    bool nonAudio = false;
    bool missing = false;
    bool takeEnvelope = false;
    std::vector<Edit::Item> items;
};

TrackAudio readItems(const Project& project, const RNode& track, const QString& folder, Peaks& peaks)
{
    TrackAudio audio;
    for (const auto& kid : track.kids) {
        if (kid->tag != QLatin1String("ITEM"))
            continue;
        const RNode& item = *kid;
        std::vector<Take> takes(1);
        double itemVol = 1;
        std::optional<qint64> volLine;
        double length = 0;
        bool muted = false;
        for (qint64 i : item.lines) {
            const QStringList t = tokenize(project.lines[i]);
            if (t.isEmpty())
                continue;
            const QString& key = t[0];
            if (key.startsWith(QLatin1Char('<'))) {
                if (key == QLatin1String("<SOURCE"))
                    takes.back().source = kidAt(item, i);
                continue;
            }
            const double v = numberOr(t, 1, 0);
            if (key == QLatin1String("TAKE")) {
                takes.emplace_back();
            } else if (key == QLatin1String("LENGTH")) {
                length = v;
            } else if (key == QLatin1String("MUTE")) {
                muted = v != 0;
            } else if (key == QLatin1String("SOFFS")) {
                takes.back().soffs = v;
            } else if (key == QLatin1String("PLAYRATE")) {
                takes.back().rate = v;
            } else if (key == QLatin1String("VOLPAN")) {
                itemVol = v;
                volLine = i;
                if (t.size() >= 4)
                    takes.front().vol = std::abs(numberOr(t, 3, 1));
            } else if (key == QLatin1String("TAKEVOLPAN") && t.size() >= 3) {
                takes.back().vol = std::abs(numberOr(t, 2, 1));
            }
        }
        for (const RNode* env : descendants(item, QStringLiteral("VOLENV")))
            if (envelopeInUse(*env, project.lines))
                audio.takeEnvelope = true;

        for (const Take& take : takes) {
            if (!take.source)
                continue;
            const RNode* source = take.source;
            bool whole = false;
            if (lastToken(project, *source) == QLatin1String("SECTION")) {
                for (const auto& inner : source->kids)
                    if (inner->tag == QLatin1String("SOURCE")) {
                        source = inner.get();
                        whole = true;
                        break;
                    }
            }
            std::optional<QString> file;
            for (qint64 i : source->lines) {
                const QStringList t = tokenize(project.lines[i]);
                if (t.size() >= 2 && t[0] == QLatin1String("FILE")) {
                    file = t[1];
                    break;
                }
            }
            if (!file || !isAudioSource(lastToken(project, *source))) {
                audio.nonAudio = true;
                continue;
            }
            audio.anyAudio = true;
            if (muted)
                continue;
            const QString path = resolve(folder, *file);
            const auto peak = whole ? peaks.measure(path) : peaks.measure(path, take.soffs, take.rate * length);
            if (!peak) {
                audio.missing = true;
                continue;
            }
            audio.peak = std::max(audio.peak, *peak * std::abs(itemVol) * take.vol);
        }
        audio.items.push_back({&item, volLine, volLine ? itemVol : 1.0});
    }
    return audio;
}

} // namespace

Plan reaperPlan(const QString& path, double target, double)
{
    const std::shared_ptr<Project> project = readProject(path);
    const QString folder = QFileInfo(path).path();
    const std::vector<const RNode*> list = tracks(*project);
    const Sends sends = collectSends(*project, list);

    Peaks peaks;
    std::vector<Row> rows;
    QHash<QString, Edit> edits;
    for (qint64 l = 0; l < qint64(list.size()); ++l) {
        const RNode& track = *list[size_t(l)];
        if (std::none_of(track.kids.begin(), track.kids.end(),
                         [](const auto& k) { return k->tag == QLatin1String("ITEM"); }))
            continue;
        QString name;
        double fader = 1;
        std::optional<qint64> faderLine;
        for (qint64 i : track.lines) {
            const QStringList t = tokenize(project->lines[i]);
            if (t.size() >= 2 && t[0] == QLatin1String("NAME"))
                name = t[1];
            else if (t.size() >= 2 && t[0] == QLatin1String("VOLPAN")) {
                fader = parseNumber(t[1]).value_or(1);
                faderLine = i;
            }
        }
        const TrackAudio audio = readItems(*project, track, folder, peaks);
        if (!audio.anyAudio)
            continue;

        Row row;
        row.name = name.isEmpty() ? QStringLiteral("Track ") + QString::number(l + 1) : name;
        row.uid = QString::number(l);
        const bool trackEnvelope = std::any_of(track.kids.begin(), track.kids.end(), [&](const auto& k) {
            return (k->tag == QLatin1String("VOLENV") || k->tag == QLatin1String("VOLENV2") ||
                    k->tag == QLatin1String("VOLENV3")) &&
                   envelopeInUse(*k, project->lines);
        });
        if (trackEnvelope)
            row.skip = volumeAutomationMessage();
        else if (sends.automated.contains(l))
            row.skip = pick(QStringLiteral("has an automated pre-fader send, left untouched"),
                            QStringLiteral("otomasyonlu pre-fader send var, dokunulmadı"));
        else if (audio.takeEnvelope)
            row.skip = pick(QStringLiteral("has a take volume envelope, left untouched"),
                            QStringLiteral("take ses zarfı var, dokunulmadı"));
        else if (audio.nonAudio)
            row.skip = pick(QStringLiteral("contains MIDI or other non-audio items, left untouched"),
                            QStringLiteral("MIDI ya da ses dışı öğe var, dokunulmadı"));
        else if (audio.missing)
            row.skip = audioMissingMessage();
        else if (audio.peak <= 0)
            row.skip = silentMessage();
        else if (fader <= 0)
            row.skip = faderDownMessage();
        else {
            gainRule(row, audio.peak, fader, target, faderMax);
            edits.insert(row.uid, Edit{audio.items, faderLine, track.head});
        }
        rows.push_back(std::move(row));
    }
    PreSends pre = sends.pre;
    return {rows, [project, rows, edits, pre, target] { return reaperWrite(*project, rows, edits, pre, target); }};
}

} // namespace trimly::reaper
