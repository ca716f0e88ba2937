#include "formats/reaper/Reaper.h"

#include "files/HugePages.h"
#include "files/Read.h"
#include "Paths.h"
#include "audio/Peaks.h"
#include "files/Search.h"
#include "text/Numbers.h"
#include "text/Utf8.h"

#include <QSet>

#include <atomic>
#include <bit>
#include <cmath>
#include <future>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include <sys/stat.h>

namespace trimly::reaper {

std::optional<qint64> parseInteger(QByteArrayView text)
{
    qsizetype i = 0;
    if (!text.isEmpty() && (text[0] == '+' || text[0] == '-'))
        i = 1;
    if (i == text.size())
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return std::nullopt;
    bool ok = false;
    const qint64 value = text.sliced(text[0] == '+' ? 1 : 0).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Room for what the track readers keep of every item and take, taken side by
// side from one block: tens of thousands of small vectors would each fault in
// pages of their own. Readers on several threads take from it at once.
class Room {
public:
    explicit Room(size_t bytes) : block(bytes) {}

    // Room for `n` values of T, not yet made.
    template <typename T>
    T* take(size_t n)
    {
        constexpr size_t align = alignof(std::max_align_t);
        const size_t bytes = (n * sizeof(T) + align - 1) / align * align;
        const size_t at = used.fetch_add(bytes, std::memory_order_relaxed);
        if (at + bytes > block.size())   // the room is sized for every block of the project
            throw InternalError("the track readers' room is full");
        return reinterpret_cast<T*>(block.data() + at);
    }

private:
    HugeBlock block;
    std::atomic<size_t> used{0};
};


namespace {

struct Take {
    double soffs = 0;
    double rate = 1;
    double vol = 1;
    const RNode* source = nullptr;
    QByteArrayView sourceLine;   // the source's opening line
};

// One item's own values.
struct Item {
    QVarLengthArray<Take, 2> takes{Take{}};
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

// A region a take plays: a file, by its number in some list, whole (a
// section source) or [start, start + length) seconds of it. Regions differ as
// their request keys do: by the seconds' bits.
struct RegionKey {
    int file;
    bool whole;
    quint64 start, length;
    RegionKey(int file, bool whole, double start, double length)
        : file(file), whole(whole), start(std::bit_cast<quint64>(start)), length(std::bit_cast<quint64>(length))
    {
    }
    double startSeconds() const { return std::bit_cast<double>(start); }
    double lengthSeconds() const { return std::bit_cast<double>(length); }
    bool operator==(const RegionKey&) const = default;
};

struct RegionHash {
    size_t operator()(const RegionKey& r) const { return qHashMulti(0, r.file, r.whole, r.start, r.length); }
};

// The distinct regions the project's takes play, each asked of the peaks
// once: tens of thousands of items usually play a few dozen files.
class Regions {
public:
    Regions(Peaks& peaks, QString folder, NameSearch search)
        : peaks(peaks), folder(std::move(folder)), search(std::move(search))
    {
    }

    // The number of a file: `file` is the FILE value as written and must
    // outlive this.
    int fileOf(QByteArrayView file)
    {
        auto known = fileNumbers.constFind(file);
        if (known == fileNumbers.constEnd()) {
            known = fileNumbers.insert(file, int(files.size()));
            files.push_back(resolve(textOf(file)));
        }
        return *known;
    }

    // The number of a region, its file numbered by fileOf().
    int of(const RegionKey& region)
    {
        const auto [it, added] = numbers.try_emplace(region, int(keys.size()));
        if (added) {
            const QString& path = files[size_t(region.file)];
            const double start = region.startSeconds();
            const double length = region.lengthSeconds();
            if (region.whole) {
                peaks.want(path);
                keys.push_back(Peaks::keyFor(path));
            } else {
                peaks.want(path, start, length);
                keys.push_back(Peaks::keyFor(path, start, length));
            }
        }
        return it->second;
    }

    // The region's request key, for Peaks::level.
    const QString& key(int region) const { return keys[size_t(region)]; }

private:
    // A FILE path as written in the project, resolved against its folder;
    // when nothing is there (a project moved from another computer), the one
    // file of that name where the project keeps its media.
    QString resolve(const QString& file)
    {
        QString path = file;
        if (!file.startsWith(QLatin1Char('/'))) {
            path.replace(QLatin1Char('\\'), QLatin1Char('/'));
            path = folder + QLatin1Char('/') + path;
        }
        if (!statusOf(path).regular)
            if (const auto found = search.find(fileNameOf(file)))
                return *found;
        return path;
    }

    Peaks& peaks;
    QString folder;
    NameSearch search;
    QHash<QByteArrayView, int> fileNumbers;   // by the FILE value as written
    std::vector<QString> files;               // resolved
    std::unordered_map<RegionKey, int, RegionHash> numbers;
    std::vector<QString> keys;
};

// One take that plays a file: the region it plays and the gain it plays it at.
struct Play {
    int region;                  // its number among the track's regions, then the project's
    double gain = 1;             // |item volume| times the take volume
};

// Values added in order to room taken for at most as many.
template <typename T>
class Run {
public:
    Run() = default;
    Run(Room& room, size_t most) : first(room.take<T>(most)), most(most) {}
    void push_back(const T& value)
    {
        if (count == most)
            throw InternalError("a run of more values than it has room for");
        new (first + count++) T(value);
    }
    const T* begin() const { return first; }
    const T* end() const { return first + count; }
    T* begin() { return first; }
    T* end() { return first + count; }
    size_t size() const { return count; }
    std::span<const T> values() const { return {first, count}; }

private:
    T* first = nullptr;
    size_t most = 0;
    size_t count = 0;
};

// What a track's items play.
struct TrackAudio {
    Run<Play> plays;             // takes of unmuted items that play audio files
    // The FILE values and the regions of them the plays name, each once:
    // many items play the same few, told apart here, on the reading thread,
    // while their bytes are at hand. Regions' files are numbered in `files`.
    std::vector<QByteArrayView> files;
    QHash<QByteArrayView, int> fileNumbers;
    std::vector<RegionKey> regions;
    std::unordered_map<RegionKey, int, RegionHash> regionNumbers;
    bool anyAudio = false;
    bool nonAudio = false;
    bool takeEnvelope = false;
    Run<Edit::Item> items;
};

// A track as read, before its audio is measured.
struct TrackReading {
    const RNode* track;
    qint64 l;
    Head head;
    TrackAudio audio;
    bool sendAutomated = false;   // one of its pre-fader sends is automated
};

[[noreturn]] void notAProject()
{
    throw EngineError(pick(QStringLiteral("This is not a readable REAPER project."),
                           QStringLiteral("Bu dosya okunabilir bir REAPER projesi değil.")));
}

std::shared_ptr<Project> readProject(const QString& path, const Context& context)
{
    // A file past the limit is refused before a byte of it is read.
    struct stat st{};
    if (::stat(pathBytes(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > projectLimit)
        throw EngineError(tooLargeMessage());
    HugeFile bytes;
    try {
        bytes = readWholeFileHuge(path, projectLimit);
    } catch (const EngineError&) {
        notAProject();
    }
    if (!bytes.bytes.startsWith("<REAPER_PROJECT"))
        notAProject();
    // With a second core the text is checked for UTF-8 beside the building
    // of its tree (which reads bytes alone), and a text that is not stops the
    // building; with one, before it. Either way a text that is not UTF-8 is
    // refused before anything the tree found is said.
    Lines lines(std::move(bytes));
    std::atomic<bool> notUtf8{false};
    std::future<void> check;
    if (workersFor(context, 2) > 1) {
        try {
            check = std::async(std::launch::async, [&] { notUtf8 = !isUtf8(lines.bytes()); });
        } catch (const std::system_error&) {   // no thread to be had: checked here
        }
    }
    if (!check.valid() && !isUtf8(lines.bytes()))
        notAProject();
    std::optional<Tree> tree;
    bool tooLarge = false;
    try {
        tree.emplace(lines, &notUtf8);
    } catch (const std::bad_alloc&) {   // blocks past counting
        tooLarge = true;
    } catch (const EngineError&) {      // too many blocks, or no room for the tree's block
        tooLarge = true;
    }
    if (check.valid())
        check.get();
    if (notUtf8)
        notAProject();
    if (tooLarge)
        throw EngineError(tooLargeMessage());
    auto project = std::make_shared<Project>(path, std::move(lines), std::move(*tree));
    if (project->tree->kids().empty())
        notAProject();
    return project;
}

std::vector<const RNode*> tracks(const Project& project)
{
    std::vector<const RNode*> out;
    for (const RNode* kid : project.block().kids())
        if (is(kid->tag(), "TRACK"))
            out.push_back(kid);
    return out;
}

double numberOr(const Tokens& tokens, size_t i, double fallback)
{
    if (qsizetype(i) >= tokens.size())
        return fallback;
    return parseNumber(tokens[i]).value_or(fallback);
}

bool hasKid(const RNode& node, QByteArrayView tag)
{
    return std::any_of(node.kids().begin(), node.kids().end(), [&](const RNode* k) { return k->tag() == tag; });
}

// A track name fit to show: very long ones are cut (at a character boundary).
QString nameOf(QByteArrayView token)
{
    constexpr qsizetype most = 1024;
    if (token.size() <= most)
        return textOf(token);
    qsizetype cut = most;
    while (cut > 0 && (uchar(token[cut]) & 0xC0) == 0x80)
        --cut;
    return textOf(token.first(cut)) + QChar(0x2026);
}

// First pass: the sends that are not post-fader, and which of them are automated.
Sends collectSends(const Project& project, const std::vector<const RNode*>& list)
{
    Sends sends;
    auto mayBeSend = [](const char* word, const char* end) { return startsWith(word, end, "AUXRECV"); };
    for (const RNode* track : list) {
        std::optional<qint64> pending;
        eachOwnLineThatMayBe(*track, project.lines, mayBeSend, [&](qint64 i, QByteArrayView line, const RNode* kid) {
            if (kid) {
                if (pending && is(kid->tag(), "AUXVOLENV") &&
                    is(firstToken(project.lines[kid->head()]), "<AUXVOLENV") && envelopeInUse(*kid, project.lines))
                    sends.automated.insert(*pending);
                return;
            }
            const QByteArrayView key = firstToken(line);
            if (key == "AUXRECV") {
                const Tokens t = tokenize(line, 4);
                if (t.size() < 4)
                    return;
                const auto src = parseInteger(t[1]);
                const auto vol = parseNumber(t[3]);
                if (!src || !vol)
                    return;
                if (t[2] == "0") {
                    pending.reset();
                } else {
                    sends.pre[*src].push_back({i, *vol});
                    pending = *src;
                }
            }
        });
    }
    return sends;
}

Head readHead(const Project& project, const RNode& track)
{
    Head head;
    auto mayBeRead = [](const char* word, const char* end) {
        return startsWith(word, end, "NAME") || startsWith(word, end, "VOLPAN") || startsWith(word, end, "ISBUS") ||
               startsWith(word, end, "AUXRECV");
    };
    eachOwnLineThatMayBe(track, project.lines, mayBeRead, [&](qint64 i, QByteArrayView line, const RNode* kid) {
        if (kid)
            return;
        const Tokens t = tokenize(line, 2);
        if (t.empty())
            return;
        if (is(t[0], "NAME") && t.size() >= 2) {
            head.name = nameOf(t[1]);
        } else if (is(t[0], "VOLPAN") && t.size() >= 2) {
            head.fader = parseNumber(t[1]).value_or(1);
            head.faderLine = i;
        } else if (is(t[0], "ISBUS") && t.size() >= 2) {
            head.folderParent = parseNumber(t[1]) == 1.0;
        } else if (is(t[0], "AUXRECV")) {
            head.receives = true;
        }
    });
    return head;
}

// The item lines readItem reads, by their first word.
enum class ItemKey { other, source, take, length, mute, soffs, playrate, volpan, takevolpan };

// Most first words are told apart by their length alone.
ItemKey itemKey(QByteArrayView key)
{
    switch (key.size()) {
    case 4: return is(key, "TAKE") ? ItemKey::take : is(key, "MUTE") ? ItemKey::mute : ItemKey::other;
    case 5: return is(key, "SOFFS") ? ItemKey::soffs : ItemKey::other;
    case 6: return is(key, "LENGTH") ? ItemKey::length : is(key, "VOLPAN") ? ItemKey::volpan : ItemKey::other;
    case 7: return is(key, "<SOURCE") ? ItemKey::source : ItemKey::other;
    case 8: return is(key, "PLAYRATE") ? ItemKey::playrate : ItemKey::other;
    case 10: return is(key, "TAKEVOLPAN") ? ItemKey::takevolpan : ItemKey::other;
    default: return ItemKey::other;
    }
}

// Whether a line's first word can be one readItem reads, told by its first
// four bytes: most item lines (POSITION, FADEIN, IGUID, ...) are passed over
// by them.
bool mayBeItemKey(const char* word, const char* end)
{
    return startsWith(word, end, "VOLP") || startsWith(word, end, "LENG") || startsWith(word, end, "MUTE") ||
           startsWith(word, end, "SOFF") || startsWith(word, end, "TAKE") || startsWith(word, end, "PLAY");
}

// How many words readItem reads of a line with this key, the key first.
qsizetype wordsRead(ItemKey key)
{
    return key == ItemKey::volpan ? 4 : key == ItemKey::takevolpan ? 3 : 2;
}

// The words an item line holds, read at once when the line is plain that
// far: ASCII blanks, an ASCII key word, unquoted ASCII values, and no blank
// followed by a byte beyond ASCII (a mark glues the blank to its neighbours).
// Every line REAPER writes is. Gives the key and, for a key readItem reads,
// its words as tokenize() splits them; false for a line the full rules read.
bool plainItemLine(QByteArrayView line, ItemKey& key, Tokens& words)
{
    const char* const end = line.data() + line.size();
    const char* p = skipBlanks(line.data(), end);
    auto word = [&]() -> std::optional<QByteArrayView> {
        const char* from = p;
        while (p < end && uchar(*p) < 0x80 && !isAsciiSpace(uchar(*p)))
            ++p;
        if (p < end && uchar(*p) >= 0x80)
            return std::nullopt;
        return QByteArrayView(from, p - from);
    };
    if (p == end || !isAsciiAlnum(uchar(*p)))
        return false;
    const auto first = word();
    if (!first || (p + 1 < end && uchar(p[1]) >= 0x80))
        return false;
    key = itemKey(*first);
    if (key == ItemKey::other || key == ItemKey::source)
        return true;
    words.push_back(*first);
    while (words.size() < wordsRead(key)) {
        while (p < end && isAsciiSpace(uchar(*p))) {
            if (p + 1 < end && uchar(p[1]) >= 0x80)
                return false;
            ++p;
        }
        if (p == end)
            break;
        if (*p == '"' || *p == '\'' || *p == '`')
            return false;
        const auto value = word();
        if (!value || (p + 1 < end && uchar(p[1]) >= 0x80))
            return false;
        words.push_back(*value);
    }
    return true;
}

Item readItem(const Project& project, const RNode& node)
{
    Item item;
    eachOwnLineThatMayBe(node, project.lines, mayBeItemKey, [&](qint64 i, QByteArrayView line, const RNode* kid) {
        if (kid) {   // a source starts the take it belongs to
            if (!is(kid->tag(), "SOURCE"))
                return;
            const QByteArrayView head = project.lines[kid->head()];
            if (is(firstToken(head), "<SOURCE")) {
                item.takes.back().source = kid;
                item.takes.back().sourceLine = head;
            }
            return;
        }
        ItemKey key = ItemKey::other;
        Tokens t;
        if (!plainItemLine(line, key, t)) {
            key = itemKey(firstToken(line));
            if (key != ItemKey::other && key != ItemKey::source)
                t = tokenize(line, wordsRead(key));   // only the values read are split off
        }
        if (key == ItemKey::other || key == ItemKey::source)
            return;
        const double v = numberOr(t, 1, 0);
        switch (key) {
        case ItemKey::take: item.takes.emplace_back(); break;
        case ItemKey::length: item.length = v; break;
        case ItemKey::mute: item.muted = v != 0; break;
        case ItemKey::soffs: item.takes.back().soffs = v; break;
        case ItemKey::playrate: item.takes.back().rate = v; break;
        case ItemKey::volpan:
            item.vol = v;
            item.volLine = i;
            if (t.size() >= 4)
                item.takes.front().vol = std::abs(numberOr(t, 3, 1));
            break;
        case ItemKey::takevolpan:
            if (t.size() >= 3)
                item.takes.back().vol = std::abs(numberOr(t, 2, 1));
            break;
        default: break;
        }
    });
    return item;
}

// The last word of a block's opening line: its type.
QByteArrayView sourceType(QByteArrayView line)
{
    // A line of ASCII without quotes (every source line REAPER writes): the
    // last run of non-blanks.
    quint64 high = 0;
    bool quotes = false;
    for (const char c : line) {
        high |= uchar(c);
        quotes |= c == '"' || c == '\'' || c == '`';
    }
    if (high >= 0x80 || quotes)
        return lastToken(line);
    qsizetype end = line.size();
    while (end > 0 && isAsciiSpace(uchar(line[end - 1])))
        --end;
    qsizetype from = end;
    while (from > 0 && !isAsciiSpace(uchar(line[from - 1])))
        --from;
    return line.sliced(from, end - from);
}

bool isAudioSource(QByteArrayView type)
{
    for (const char* audio : {"WAVE", "MP3", "FLAC", "VORBIS", "OPUS", "WAVPACK"})
        if (type == audio)
            return true;
    return false;
}

// The file a take plays and whether the whole file counts (a section source);
// none when the take plays no audio file.
std::optional<std::pair<QByteArrayView, bool>> takeFile(const Project& project, const Take& take)
{
    const RNode* source = take.source;
    bool whole = false;
    QByteArrayView type = sourceType(take.sourceLine);
    if (type == "SECTION") {
        for (const RNode* inner : source->kids())
            if (is(inner->tag(), "SOURCE")) {
                source = inner;
                whole = true;
                type = sourceType(project.lines[source->head()]);
                break;
            }
    }
    if (!isAudioSource(type))
        return std::nullopt;
    std::optional<QByteArrayView> file;
    auto mayBeFile = [](const char* word, const char* end) { return startsWith(word, end, "FILE"); };
    eachOwnLineThatMayBe(*source, project.lines, mayBeFile, [&](qint64, QByteArrayView line, const RNode*) {
        if (file || !is(firstToken(line), "FILE"))
            return;
        if (const Tokens t = tokenize(line, 2); t.size() >= 2)
            file = t[1];
    });
    if (!file)
        return std::nullopt;
    return std::pair(*file, whole);
}

// Reads every take of one item into the track's reading.
void readTakes(const Project& project, const RNode& node, TrackAudio& audio)
{
    const Item item = readItem(project, node);
    for (const RNode& inner : node.below())
        if (is(inner.tag(), "VOLENV") && envelopeInUse(inner, project.lines))
            audio.takeEnvelope = true;

    for (const Take& take : item.takes) {
        if (!take.source)
            continue;
        const auto file = takeFile(project, take);
        if (!file) {
            audio.nonAudio = true;
            continue;
        }
        audio.anyAudio = true;
        if (item.muted)
            continue;
        auto known = audio.fileNumbers.constFind(file->first);
        if (known == audio.fileNumbers.constEnd()) {
            known = audio.fileNumbers.insert(file->first, int(audio.files.size()));
            audio.files.push_back(file->first);
        }
        const RegionKey region(*known, file->second, take.soffs, take.rate * item.length);
        const auto [number, added] = audio.regionNumbers.try_emplace(region, int(audio.regions.size()));
        if (added)
            audio.regions.push_back(region);
        audio.plays.push_back({number->second, std::abs(item.vol) * take.vol});
    }
    audio.items.push_back({node.head(), item.volLine, item.volLine ? item.vol : 1.0});
}

// The regions the track's takes play, at their gains.
std::vector<Part> partsOf(const TrackAudio& audio, const Regions& regions, Measure measure)
{
    std::vector<Part> parts;
    if (measure == Measure::loudness) {   // every take counts in the programme
        parts.reserve(audio.plays.size());
        for (const Play& play : audio.plays)
            parts.push_back({regions.key(play.region), play.gain});
        return parts;
    }
    // Only the loudest counts: a region once, at the largest gain any take
    // plays it at (the same maximum as every take on its own).
    QHash<int, size_t> seen;
    for (const Play& play : audio.plays) {
        const auto it = seen.constFind(play.region);
        if (it == seen.constEnd()) {
            seen.insert(play.region, parts.size());
            parts.push_back({regions.key(play.region), play.gain});
        } else if (!std::isnan(play.gain) && (std::isnan(parts[*it].gain) || play.gain > parts[*it].gain)) {
            parts[*it].gain = play.gain;   // a gain that is not a number plays nothing louder
        }
    }
    return parts;
}

// A track's volume envelope (VOLENV2), when one is in use.
struct Envelope {
    bool pooled = false;        // automation items: their points lie in pooled envelopes elsewhere
    std::vector<Edit::Point> points;
};

std::optional<Envelope> volumeEnvelope(const Project& project, const RNode& track)
{
    for (const RNode* kid : track.kids()) {
        if (!is(kid->tag(), "VOLENV2") || !envelopeInUse(*kid, project.lines))
            continue;
        Envelope envelope;
        eachOwnLine(*kid, project.lines, [&](qint64 i, QByteArrayView line, const RNode*) {
            const Tokens t = tokenize(line, 3);
            if (t.empty())
                return;
            if (is(t[0], "POOLEDENVINST"))
                envelope.pooled = true;
            else if (is(t[0], "PT") && t.size() >= 3)
                envelope.points.push_back({i, parseNumber(t[2]).value_or(std::nan(""))});
        });
        return envelope;
    }
    return std::nullopt;
}

// The first rule that leaves the track untouched, if any. Following
// automation, the volume envelope moves opposite to the clip gain; the
// pre-FX volume (VOLENV) and the trim (VOLENV3) envelopes then stay as they
// are: they multiply the signal before the plug-ins and beside the fader,
// where the clip gain and the volume already keep the balance.
std::optional<QString> skipReason(const Project& project, const TrackReading& t, std::optional<double> peak,
                                  Automation automation, const std::optional<Envelope>& envelope)
{
    const RNode& track = *t.track;
    if (automation == Automation::follow) {
        if (envelope && envelope->pooled)
            return unfollowedAutomationMessage();
        if (envelope && std::any_of(envelope->points.begin(), envelope->points.end(),
                                    [](const Edit::Point& p) { return !std::isfinite(p.value); }))
            return notANumberMessage();
    } else {
        const bool trackEnvelope = std::any_of(track.kids().begin(), track.kids().end(), [&](const RNode* k) {
            return (is(k->tag(), "VOLENV") || is(k->tag(), "VOLENV2") || is(k->tag(), "VOLENV3")) &&
                   envelopeInUse(*k, project.lines);
        });
        if (trackEnvelope)
            return volumeAutomationMessage();
    }
    if (t.sendAutomated)
        return automatedPreSendMessage();
    if (t.audio.takeEnvelope)
        return pick(QStringLiteral("has a take volume envelope, left untouched"), QStringLiteral("take ses zarfı var, dokunulmadı"));
    if (t.audio.nonAudio)
        return pick(QStringLiteral("contains MIDI or other non-audio items, left untouched"),
                    QStringLiteral("MIDI ya da ses dışı öğe var, dokunulmadı"));
    if (!peak)
        return audioMissingMessage();
    if (*peak <= 0)
        return silentMessage();
    if (t.head.fader <= 0)
        return faderDownMessage();
    // Moving this fader would change what other tracks play through it.
    if (t.head.folderParent || t.head.receives)
        return receivesMessage();
    return std::nullopt;
}

// One track as read: none when it plays no audio.
std::optional<TrackReading> readTrack(const Project& project, const RNode& track, qint64 l, Room& room)
{
    if (!hasKid(track, "ITEM"))
        return std::nullopt;
    TrackReading reading{&track, l, readHead(project, track), {}};
    // A take plays at most one source of its item's own.
    size_t items = 0;
    size_t sources = 0;
    for (const RNode* kid : track.kids()) {
        if (!is(kid->tag(), "ITEM"))
            continue;
        ++items;
        for (const RNode* inner : kid->kids())
            sources += is(inner->tag(), "SOURCE");
    }
    reading.audio.items = Run<Edit::Item>(room, items);
    reading.audio.plays = Run<Play>(room, sources);
    for (const RNode* kid : track.kids())
        if (is(kid->tag(), "ITEM"))
            readTakes(project, *kid, reading.audio);
    if (!reading.audio.anyAudio)
        return std::nullopt;
    return reading;
}

// The row of a track once its audio is measured.
Row decideTrack(Project& project, const TrackReading& t, const Peaks& peaks, const Regions& regions, double target,
                const Context& context)
{
    Row row;
    row.name = t.head.name.isEmpty() ? QStringLiteral("Track ") + QString::number(t.l + 1) : t.head.name;
    row.uid = QString::number(t.l);
    // The loudest take (or, for loudness, the takes as one programme); none
    // when some take's audio is missing or unreadable.
    const std::vector<Part> parts = partsOf(t.audio, regions, context.measure);
    const std::optional<double> peak = peaks.level(parts);
    const std::optional<Envelope> envelope =
        context.automation == Automation::follow ? volumeEnvelope(project, *t.track) : std::nullopt;
    row.skip = skipReason(project, t, peak, context.automation, envelope);
    if (!row.skip) {
        // A followed envelope moves alone: in REAPER's default Trim/Read
        // mode the fader is an offset on top of the envelope, and in the
        // other modes the envelope sets the level by itself, so moving the
        // envelope keeps the balance in every mode, moving both would not.
        // Its points stay within the envelope's maximum, not the fader's.
        double M = faderCeiling;
        if (envelope) {
            std::vector<double> values;
            for (const Edit::Point& p : envelope->points)
                values.push_back(p.value);
            M = followedMaximum(t.head.fader, HUGE_VAL, values, envelopeCeiling);
        }
        gainRule(row, *peak, t.head.fader, target, M, std::nullopt, std::nullopt, peaks.truePeakCeiling(parts));
        if (row.skip)
            return row;
        if (envelope) {
            row.followed = true;
            row.fresh = row.old;
            if (row.limited && !row.note)
                row.note = automationLimitNote();
        }
        project.edits.emplace(row.uid, Edit{t.audio.items.values(), t.head.faderLine, t.track->head(),
                                            envelope ? envelope->points : std::vector<Edit::Point>{}});
    }
    return row;
}

// Every track that plays audio, read on all cores, a run of them a job; the
// regions its takes play then asked in file order. Every item and take is a
// block of its own: room for one of each per ITEM and SOURCE block (and the
// alignment of each track's runs) is room enough.
std::vector<TrackReading> readTracks(Project& project, Regions& regions, const Context& context)
{
    const std::vector<const RNode*> list = tracks(project);
    refusePast(trackLimit, list.size());
    Sends sends = collectSends(project, list);
    project.preSends = std::move(sends.pre);
    std::vector<size_t> withItems;   // the numbers of the tracks that hold items
    for (size_t l = 0; l < list.size(); ++l)
        if (hasKid(*list[l], "ITEM"))
            withItems.push_back(l);
    size_t items = 0;
    size_t sources = 0;
    for (const RNode& node : project.tree->below()) {
        items += is(node.tag(), "ITEM");
        sources += is(node.tag(), "SOURCE");
    }
    refusePast(clipLimit, items);
    project.room = std::make_shared<Room>(items * sizeof(Edit::Item) + sources * sizeof(Play) +
                                          withItems.size() * 2 * alignof(std::max_align_t));
    std::vector<std::optional<TrackReading>> read(withItems.size());
    constexpr size_t run = 8;
    runInOrder(context, (read.size() + run - 1) / run, [&](size_t j) {
        for (size_t i = j * run; i < std::min(read.size(), (j + 1) * run); ++i)
            read[i] = readTrack(project, *list[withItems[i]], qint64(withItems[i]), *project.room);
    });
    std::vector<TrackReading> readings;
    for (auto& reading : read) {
        if (!reading)
            continue;
        reading->sendAutomated = sends.automated.contains(reading->l);
        // The track's files and regions by their numbers among the project's.
        std::vector<int> files;
        for (QByteArrayView file : reading->audio.files)
            files.push_back(regions.fileOf(file));
        std::vector<int> numbers;
        for (RegionKey region : reading->audio.regions) {
            region.file = files[size_t(region.file)];
            numbers.push_back(regions.of(region));
        }
        for (Play& play : reading->audio.plays)
            play.region = numbers[size_t(play.region)];
        reading->audio.files = {};   // told apart: kept no longer than the reading
        reading->audio.fileNumbers = {};
        reading->audio.regions = {};
        reading->audio.regionNumbers = {};
        readings.push_back(std::move(*reading));
    }
    return readings;
}

// What the proof of the copy needs: the level of every pre-fader send as
// read, by its source track's uid.
Plan::Proof proofOf(const Project& project)
{
    Plan::Proof proof;
    for (const auto& [source, list] : project.preSends)
        for (const auto& [line, vol] : list)
            proof.sends[QString::number(source)].push_back(vol);
    for (auto e = project.edits.constBegin(); e != project.edits.constEnd(); ++e)
        for (const Edit::Point& p : e->points)
            proof.points[e.key()].push_back(std::max(p.value, 0.0));
    return proof;
}

// Where a project moved from another computer may find its media by name:
// its folder and the folders just inside, and the recording folders its
// RECORD_PATH names, with theirs.
NameSearch mediaSearch(const Project& project)
{
    const QString folder = parentOf(project.path);
    std::vector<NameSearch::Root> roots{{folder, 1}};
    eachOwnLine(project.block(), project.lines, [&](qint64, QByteArrayView line, const RNode*) {
        if (!is(firstToken(line), "RECORD_PATH"))
            return;
        const Tokens t = tokenize(line, 3);
        for (qsizetype i = 1; i < t.size(); ++i) {
            QString media = textOf(t[i]);
            if (media.isEmpty())
                continue;
            media.replace(QLatin1Char('\\'), QLatin1Char('/'));
            roots.push_back({media.startsWith(QLatin1Char('/')) ? media : folder + QLatin1Char('/') + media, 8});
        }
    });
    return NameSearch(std::move(roots));
}

} // namespace

Plan plan(const Request& request)
{
    const std::shared_ptr<Project> project = readProject(request.path, request.context);
    Peaks peaks(request.context);
    Regions regions(peaks, parentOf(project->path), mediaSearch(*project));
    const std::vector<TrackReading> readings = readTracks(*project, regions, request.context);
    peaks.measureWanted();
    std::vector<Row> rows;
    for (const TrackReading& reading : readings)
        rows.push_back(decideTrack(*project, reading, peaks, regions, request.target, request.context));
    return planWith(std::move(rows), project, request, write, proofOf(*project));
}

} // namespace trimly::reaper
