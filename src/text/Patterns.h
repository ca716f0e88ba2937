// Regular expressions over UTF-16 text (QString), with every position and
// length in UTF-16 code units. Patterns are compiled with "." matching line
// separators and no other option: case-sensitive, "^" and "$" anchor at the
// ends of the whole text. Backed by PCRE2's 16-bit library with JIT.
#pragma once

#include "Engine.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace trimly {

// One successful search: ranges[0] is the whole match, ranges[i] capture i.
// A group that took no part in the match has location -1.
struct Match {
    std::vector<Range> ranges;
    int rangeCount() const { return int(ranges.size()); }
    const Range& operator[](int i) const { return ranges[size_t(i)]; }
};

// An immutable compiled pattern, cheap to copy and safe to share across threads.
class Pattern {
public:
    struct Code;
    explicit Pattern(std::shared_ptr<const Code> code) : code(std::move(code)) {}
    const Code& compiled() const { return *code; }

private:
    std::shared_ptr<const Code> code;
};

// Compiles fixed pattern text. A pattern that does not compile is a
// programming error and stops the program.
Pattern compilePattern(const QString& pattern);

// Every non-overlapping match over the whole text, left to right.
std::vector<Match> allMatches(const Pattern& pattern, const QString& text);

// The same matches as whole ranges alone, 16 bytes each: for searches that
// can find millions of elements in a large document.
std::vector<Range> allRanges(const Pattern& pattern, const QString& text);

// The first match in [start, end of text); the search sees only that range, so
// "^" anchors at `start`.
std::optional<Match> firstMatchFrom(const Pattern& pattern, const QString& text, qint64 start);

// Group 1 of the first match when the pattern has groups, else the whole match.
std::optional<QString> firstCapture(const Pattern& pattern, const QString& text);

// Every non-overlapping match of <name\b[^>]*>.*?</name> in `text`, in
// text order: an element from its start tag to the first closing tag of that
// name. The same matches as allMatches of that pattern on well-formed text
// (no lone surrogates), found with literal searches: on documents of hundreds
// of megabytes several times faster than the lazy scan of the pattern engine.
// `name` is a tag name, not a pattern. Each match is its whole range.
std::vector<Range> elementMatches(const QString& text, QLatin1StringView name);

// The text of a range.
inline QString textOf(const QString& text, const Range& r) { return text.mid(r.location, r.length); }

// The text of a range without a copy: the result shares `text`'s memory and
// must not outlive it. Searches on it count from the start of the range.
inline QString viewOf(const QString& text, const Range& r)
{
    return QString::fromRawData(text.constData() + r.location, r.length);
}

// Test hook: the match limit of matchers created from now on (0: the normal,
// effectively unlimited one).
void setMatchLimitForTesting(uint32_t limit);

// The raw value of `name="..."` preceded by one white-space character, or none.
std::optional<QString> attributeValue(const QString& tag, const QString& name);

// The start tag with `name` set to `value` written as "%.15g".
QString setAttribute(const QString& tag, const QString& name, double value);

// The text an XML parser reads: &lt; &gt; &quot; &apos; &amp; and numeric
// character references (&#252; &#xFC;) become their characters, in one pass
// (so "&amp;lt;" is "&lt;"). A reference to no character XML allows stays as
// written.
QString xmlUnescape(const QString& text);

// A track name fit to show and to keep in a plan: past 1024 UTF-16 code
// units it is cut (at a character boundary) and ends in "…".
QString shownName(QStringView name);

// The same for a raw attribute value, unescaped (xmlUnescape): only as much
// of its start is read as a name can keep, so a value of any length costs
// no copy of its whole.
QString shownAttribute(QStringView raw);

} // namespace trimly
