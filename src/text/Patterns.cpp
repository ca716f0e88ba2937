/*
 * Searches and edits UTF-16 text in QStrings, mostly through PCRE2, and reports places as ranges
 * counted in code units. A pattern is compiled once into a Code that threads share; a search joins
 * it with the calling thread's Matcher and a fresh MatchData, and toMatch turns the result into
 * ranges of the caller's text. A matcher that gives up raises an error, so callers can take "no
 * match" as a fact about the document. The tag helpers build on these searches and return new
 * strings, while elementMatches and the XML unescaping scan by hand.
 */
#include "text/Patterns.h"
#include "text/Numbers.h"

// Must stand before the include of pcre2.h. Width 16 fits QString's storage, so PCRE2's offsets
// serve as QString indexes without conversion.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QHash>
#include <QMutex>

#include <atomic>
#include <optional>
#include <utility>
#include <cstdio>
#include <cstdlib>

namespace trimly {

struct Pattern::Code {
    pcre2_code_16* code = nullptr;
    // Chooses the match function in search(); when false, the same code runs through PCRE2's
    // interpreter.
    bool jit = false;
    ~Code() { pcre2_code_free_16(code); }
};

namespace {

// Zero means no test limit: Matcher then uses UINT32_MAX.
std::atomic<uint32_t> testMatchLimit{0};

// A match context and JIT stack per thread: compiled patterns are shared,
// matching state is not. The limits are raised so that no document within the
// size the formats accept can hit them; lazy spans of many megabytes are normal
// in real sets.
struct Matcher {
    pcre2_match_context_16* context = nullptr;
    pcre2_jit_stack_16* stack = nullptr;
    Matcher()
    {
        context = pcre2_match_context_create_16(nullptr);
        const uint32_t limit = testMatchLimit.load();
        pcre2_set_match_limit_16(context, limit ? limit : UINT32_MAX);
        pcre2_set_depth_limit_16(context, UINT32_MAX);
        pcre2_set_heap_limit_16(context, UINT32_MAX);
        // The stack starts at 64 KiB and may grow to 512 MiB. If it cannot be made, the context
        // goes without one and JIT code has only PCRE2's small default, so a demanding match may
        // end in tooComplex().
        stack = pcre2_jit_stack_create_16(64 * 1024, 512 * 1024 * 1024, nullptr);
        if (stack)
            pcre2_jit_stack_assign_16(context, nullptr, stack);
    }
    ~Matcher()
    {
        pcre2_jit_stack_free_16(stack);
        pcre2_match_context_free_16(context);
    }
};

Matcher& matcher()
{
    thread_local std::unique_ptr<Matcher> m;
    thread_local uint32_t madeWith = 0;
    // The limit is read only while a Matcher is built, so a changed limit means a new one. The
    // rebuild happens at this thread's next search; other threads do the same at theirs.
    if (!m || madeWith != testMatchLimit.load()) {
        m = std::make_unique<Matcher>();
        madeWith = testMatchLimit.load();
    }
    return *m;
}

[[noreturn]] void tooComplex()
{
    throw EngineError(pick(QStringLiteral("This project is too large or complex to read."),
                           QStringLiteral("Bu proje okunamayacak kadar büyük ya da karmaşık.")));
}

// The block is sized from the pattern, so it has room for every group and a successful search does
// not report too few slots.
struct MatchData {
    pcre2_match_data_16* data;
    explicit MatchData(const pcre2_code_16* code) : data(pcre2_match_data_create_from_pattern_16(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free_16(data); }
};

// Runs one search over subject[0, length) from `offset`; returns false when
// there is no match and raises when the matcher gives up.
bool search(const Pattern::Code& code, PCRE2_SPTR16 subject, PCRE2_SIZE length, PCRE2_SIZE offset,
            uint32_t options, MatchData& md)
{
    // The JIT entry point skips the usual argument checks, so callers must keep offset <= length,
    // as eachMatch and firstMatchFrom do.
    const int rc = code.jit ? pcre2_jit_match_16(code.code, subject, length, offset, options, md.data, matcher().context)
                            : pcre2_match_16(code.code, subject, length, offset, options, md.data, matcher().context);
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    // Any other negative result, such as a limit reached or a JIT stack used up, raises. Returning
    // false here would make a half-searched document look like one without the element.
    if (rc < 0)
        tooComplex();
    return true;
}

// `base` is where the searched subject begins in the caller's text: with base 100, offsets 5 to 9
// become location 105, length 4.
Match toMatch(const Pattern::Code& code, const MatchData& md, qint64 base)
{
    uint32_t groups = 0;
    pcre2_pattern_info_16(code.code, PCRE2_INFO_CAPTURECOUNT, &groups);
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer_16(md.data);
    Match m;
    m.ranges.reserve(groups + 1);
    for (uint32_t i = 0; i <= groups; ++i) {
        // A group that took no part gets location -1, which tells it apart from a group that
        // matched empty text at a real place.
        if (ov[2 * i] == PCRE2_UNSET)
            m.ranges.push_back({-1, 0});
        else
            m.ranges.push_back({qint64(ov[2 * i]) + base, qint64(ov[2 * i + 1] - ov[2 * i])});
    }
    return m;
}

// constData, not utf16: the length is always passed, and utf16() would copy a
// string that only views another one's memory (viewOf) to end it with a NUL.
PCRE2_SPTR16 utf16(const QString& text)
{
    return reinterpret_cast<PCRE2_SPTR16>(text.constData());
}

// Variable patterns (an attribute name inserted) recur with the same few
// names; compile each once.
Pattern cachedPattern(const QString& pattern)
{
    // The lock is held through the compile and until the Pattern is copied out, so another
    // thread's insert cannot move the entry being read. Entries are never dropped, which suits
    // only a small set of names.
    static QMutex mutex;
    static QHash<QString, Pattern> cache;
    QMutexLocker lock(&mutex);
    auto it = cache.find(pattern);
    if (it == cache.end())
        it = cache.insert(pattern, compilePattern(pattern));
    return *it;
}

} // namespace

void setMatchLimitForTesting(uint32_t limit)
{
    testMatchLimit.store(limit);
}

// DOTALL lets "." cross line ends, so one span can cover a whole element. MATCH_INVALID_UTF lets a
// text with a lone surrogate be searched instead of failing. A pattern that does not compile is a
// programming error and ends the process.
Pattern compilePattern(const QString& pattern)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto code = std::make_shared<Pattern::Code>();
    code->code = pcre2_compile_16(utf16(pattern), PCRE2_SIZE(pattern.size()),
                                  PCRE2_UTF | PCRE2_UCP | PCRE2_DOTALL | PCRE2_MATCH_INVALID_UTF, &error, &offset,
                                  nullptr);
    if (!code->code) {
        PCRE2_UCHAR16 message[256];
        pcre2_get_error_message_16(error, message, 256);
        std::fprintf(stderr, "bad pattern %s at %zu: %s\n", qPrintable(pattern), size_t(offset),
                     qPrintable(QString::fromUtf16(reinterpret_cast<const char16_t*>(message))));
        std::abort();
    }
    // A failed JIT compile is no error, as the pattern still works in the interpreter.
    code->jit = pcre2_jit_compile_16(code->code, PCRE2_JIT_COMPLETE) == 0;
    return Pattern(std::move(code));
}

namespace {

// Calls `found(md)` for every non-overlapping match over the whole text, left to right.
template <typename Found>
void eachMatch(const Pattern::Code& code, const QString& text, Found&& found)
{
    // One block serves all the searches, so `found` must take what it needs before the next search
    // overwrites it.
    MatchData md(code.code);
    const PCRE2_SIZE length = PCRE2_SIZE(text.size());
    PCRE2_SIZE offset = 0;
    // An offset equal to the length is still searched, since an empty match can lie at the very
    // end: "x*" over "ab" matches at 0, 1 and 2.
    while (offset <= length && search(code, utf16(text), length, offset, 0, md)) {
        found(md);
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer_16(md.data);
        const PCRE2_SIZE end = ov[1];
        offset = end;
        if (ov[0] == end) {
            // An empty match: step over one character (both halves of a pair).
            if (offset >= length)
                break;
            offset += text.at(qsizetype(offset)).isHighSurrogate() && offset + 1 < length ? 2 : 1;
        }
    }
}

} // namespace

std::vector<Match> allMatches(const Pattern& pattern, const QString& text)
{
    const Pattern::Code& code = pattern.compiled();
    std::vector<Match> out;
    eachMatch(code, text, [&](const MatchData& md) { out.push_back(toMatch(code, md, 0)); });
    return out;
}

// Reads the whole match's offsets straight from the match data, sparing the vector of groups that
// allMatches builds for each match.
std::vector<Range> allRanges(const Pattern& pattern, const QString& text)
{
    std::vector<Range> out;
    eachMatch(pattern.compiled(), text, [&](const MatchData& md) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer_16(md.data);
        out.push_back({qint64(ov[0]), qint64(ov[1] - ov[0])});
    });
    return out;
}

std::optional<Match> firstMatchFrom(const Pattern& pattern, const QString& text, qint64 start)
{
    if (start < 0 || start > text.size())
        return std::nullopt;
    const Pattern::Code& code = pattern.compiled();
    MatchData md(code.code);
    // The subject begins at `start`, so "^", "\b" and look-behinds see nothing before it;
    // eachMatch, by contrast, passes the whole text with an offset. toMatch adds `start` back.
    if (!search(code, utf16(text) + start, PCRE2_SIZE(text.size() - start), 0, 0, md))
        return std::nullopt;
    return toMatch(code, md, start);
}

// Does by plain search what "<name\b[^>]*>.*?</name>" would match. For name "b", "<b>1</b>" has
// its tag end at 2 and its closing tag at 4, which gives location 0, length 8. Nesting is not
// counted: the first closing tag ends the range.
std::vector<Range> elementMatches(const QString& text, QLatin1StringView name)
{
    const QString open = QLatin1Char('<') + name;
    const QString close = QStringLiteral("</") + name + QLatin1Char('>');
    // "\b" after the name: the next character is no word character (a letter
    // or number of any script, or "_"), or the text ends there.
    auto boundaryAt = [&](qsizetype i) {
        if (i >= text.size())
            return true;
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        return !(QChar::isLetterOrNumber(c) || c == U'_');
    };
    std::vector<Range> out;
    qsizetype at = 0;
    for (;;) {
        const qsizetype start = text.indexOf(open, at);
        if (start < 0)
            break;
        // Skips longer names: a search for "Track" passes over "<TrackList>". A hyphen or colon
        // counts as a boundary, so "<Track-x>" is taken.
        if (!boundaryAt(start + open.size())) {
            at = start + 1;
            continue;
        }
        // "[^>]*>" ends at the first ">", and ".*?" at the first closing tag
        // after it. When either is missing, no later start can match either.
        const qsizetype tagEnd = text.indexOf(QLatin1Char('>'), start + open.size());
        if (tagEnd < 0)
            break;
        const qsizetype closing = text.indexOf(close, tagEnd + 1);
        if (closing < 0)
            break;
        const qsizetype end = closing + close.size();
        out.push_back(Range{start, end - start});
        at = end;
    }
    return out;
}

// Gives group 1, or the whole match when the pattern has no groups. No match is none, while a
// group 1 that took no part is an empty string.
std::optional<QString> firstCapture(const Pattern& pattern, const QString& text)
{
    const auto m = firstMatchFrom(pattern, text, 0);
    if (!m)
        return std::nullopt;
    const Range& r = m->rangeCount() > 1 ? (*m)[1] : (*m)[0];
    return r.location < 0 ? QString() : textOf(text, r);
}

// `name` goes into the pattern unescaped, so it must hold no regex characters. The leading "\s"
// keeps "gain" from matching inside "pregain". The value comes back raw, with its references still
// escaped, and an empty value differs from a missing attribute.
std::optional<QString> attributeValue(const QString& tag, const QString& name)
{
    const Pattern p = cachedPattern(QStringLiteral("\\s") + name + QStringLiteral("=\"([^\"]*)\""));
    const auto m = firstMatchFrom(p, tag, 0);
    if (!m)
        return std::nullopt;
    return textOf(tag, (*m)[1]);
}

// `tag` must be one start tag ending in ">", because the last character is cut off unchecked when
// the attribute is missing. With gain 0.5, both "<C gain="1"/>" and "<C/>" become "<C
// gain="0.5"/>". The replacement carries its own space, since the match includes the blank before
// the name.
QString setAttribute(const QString& tag, const QString& name, double value)
{
    const QString replacement = QLatin1Char(' ') + name + QStringLiteral("=\"") + formatG(value, 15) + QLatin1Char('"');
    const Pattern p = cachedPattern(QStringLiteral("\\s") + name + QStringLiteral("=\"[^\"]*\""));
    if (const auto m = firstMatchFrom(p, tag, 0)) {
        QString out = tag;
        out.replace((*m)[0].location, (*m)[0].length, replacement);
        return out;
    }
    if (tag.endsWith(QLatin1String("/>")))
        return tag.left(tag.size() - 2) + replacement + QStringLiteral("/>");
    return tag.left(tag.size() - 1) + replacement + QLatin1Char('>');
}

namespace {

// The character of a numeric reference's digits ("252", "xFC"), if XML allows it.
std::optional<char32_t> referenced(QStringView digits)
{
    const bool hex = digits.startsWith(QLatin1Char('x'));
    const QStringView number = hex ? digits.mid(1) : digits;
    // Eight digits leave room for leading zeros, and the check against 0x10FFFF after each digit
    // keeps the sum from overflowing. "xFC" gives 15 * 16 + 12 = 252.
    if (number.isEmpty() || number.size() > 8)
        return std::nullopt;
    char32_t c = 0;
    for (const QChar q : number) {
        // isDigit() also accepts digits of other scripts, hence the test for ASCII.
        const int d = q.isDigit() && q.unicode() < 128 ? q.unicode() - '0'
                      : hex && q.toLower() >= QLatin1Char('a') && q.toLower() <= QLatin1Char('f')
                          ? q.toLower().unicode() - 'a' + 10
                          : -1;
        if (d < 0)
            return std::nullopt;
        c = c * (hex ? 16 : 10) + char32_t(d);
        if (c > 0x10FFFF)
            return std::nullopt;
    }
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    return allowed ? std::optional(c) : std::nullopt;
}

} // namespace

// Makes a single pass and never reads its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<".
QString xmlUnescape(const QString& text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    static const std::pair<QLatin1StringView, QChar> named[] = {
        {QLatin1StringView("lt"), QLatin1Char('<')},    {QLatin1StringView("gt"), QLatin1Char('>')},
        {QLatin1StringView("quot"), QLatin1Char('"')},  {QLatin1StringView("apos"), QLatin1Char('\'')},
        {QLatin1StringView("amp"), QLatin1Char('&')},
    };
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype amp = text.indexOf(QLatin1Char('&'), at);
        const qsizetype semi = amp < 0 ? -1 : text.indexOf(QLatin1Char(';'), amp + 1);
        if (amp < 0 || semi < 0) {
            out += QStringView(text).mid(at);
            break;
        }
        out += QStringView(text).mid(at, amp - at);
        const QStringView name = QStringView(text).mid(amp + 1, semi - amp - 1);
        bool done = false;
        for (const auto& [entity, c] : named)
            if (name == entity) {
                out += c;
                done = true;
                break;
            }
        if (!done && name.startsWith(QLatin1Char('#'))) {
            if (const auto c = referenced(name.mid(1))) {
                const char32_t one[] = {*c};
                out += QString::fromUcs4(one, 1);
                done = true;
            }
        }
        if (done) {
            at = semi + 1;
        } else {
            // Only the "&" is copied and the scan resumes right after it, because a real reference
            // may lie before the semicolon found: "&x &lt;" becomes "&x <".
            out += QLatin1Char('&');
            at = amp + 1;
        }
    }
    return out;
}

QString shownName(QStringView name)
{
    constexpr qsizetype most = 1024;
    if (name.size() <= most)
        return name.toString();
    qsizetype cut = most;
    // A low surrogate at the cut means its pair would be split, so the whole character is left
    // out. The index is valid because the name is longer than `most`.
    if (name[cut].isLowSurrogate())
        --cut;
    return name.first(cut).toString() + QChar(0x2026);
}

QString shownAttribute(QStringView raw)
{
    // A reference takes at most 12 code units ("&#x0010FFFF;"), so the first
    // 16 Ki units of a longer value make more than the 1024 a name keeps.
    constexpr qsizetype read = 16 * 1024;
    // 16384 / 12 is about 1365 characters, so a reference split by this cut lies beyond what
    // shownName keeps.
    return shownName(xmlUnescape(raw.first(std::min(raw.size(), read)).toString()));
}

} // namespace trimly
