/*
 * Exercises the pattern helpers and the functions that read, edit and unescape tag text. Expected
 * values are mostly literal; element search is instead compared with a regular expression run over
 * the same text. Matches come back as ranges in UTF-16 units, index 0 being the whole match and
 * index 1 the first group, and textOf turns a range back into text. One test lowers the matcher's
 * limit, which is shared state, and sets it back before it checks anything.
 */
#include "text/Patterns.h"

#include <QThread>
#include <gtest/gtest.h>

#include <thread>

using namespace trimly;

TEST(AttributeValue, ReadsTheRawValueAfterWhiteSpace)
{
    struct Case { QString tag, name; std::optional<QString> value; };
    // White space must stand before the name, so xname is passed over and a text that starts with
    // name has no attribute. Only double quotes count, and &amp; comes back undecoded.
    const Case cases[] = {
        {R"(<a xname="1" name="2">)", "name", "2"},
        {R"(name="2")", "name", std::nullopt},
        {R"(<a name="&amp;">)", "name", "&amp;"},
        {"<a\tname=\"\">", "name", ""},
        {"<a name='1'>", "name", std::nullopt},
        {"<a\nname=\"multi\nline\">", "name", "multi\nline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag.toStdString());
        EXPECT_EQ(attributeValue(c.tag, c.name), c.value);
    }
}

TEST(SetAttribute, ReplacesOrAppendsTheValue)
{
    struct Case { QString tag, name; double value; QString result; };
    // A new attribute goes in before the closing "/>" or ">". A replaced one gets a plain space
    // before it, so the tab in the fourth case is lost while the two spaces after it stay.
    const Case cases[] = {
        {R"(<a b="1"/>)", "c", 0.5, R"(<a b="1" c="0.5"/>)"},
        {R"(<a b="1">)", "c", 2, R"(<a b="1" c="2">)"},
        {R"(<a c="7"/>)", "c", 0.25, R"(<a c="0.25"/>)"},
        {"<a\tc=\"7\"  d=\"1\"/>", "c", 0.25, "<a c=\"0.25\"  d=\"1\"/>"},
        {R"(<a c="7"/>)", "c", 1.0 / 3, R"(<a c="0.333333333333333"/>)"},
        {R"(<a c="7"/>)", "c", 0.00001, R"(<a c="1e-05"/>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag.toStdString());
        EXPECT_EQ(setAttribute(c.tag, c.name, c.value), c.result);
    }
}

TEST(XmlUnescape, DecodesAmpersandLast)
{
    EXPECT_EQ(xmlUnescape("Bass &amp; Drums"), "Bass & Drums");
    // Decoding &amp; first would give &lt; and then <, one level too many.
    EXPECT_EQ(xmlUnescape("&amp;lt;"), "&lt;");
    EXPECT_EQ(xmlUnescape("&#38;"), "&");
    // The lower-case x marks a hex reference; &#XE9; with a capital X stays as text.
    EXPECT_EQ(xmlUnescape("Dr&#252;ms &#xE9;t&#XE9; &#x1D11E;"), QString::fromUtf8("Drüms ét&#XE9; \xF0\x9D\x84\x9E"));
    // References to zero, a surrogate or a value past 0x10FFFF stay unchanged, as do those without
    // digits, with a stray letter or with an unknown name.
    EXPECT_EQ(xmlUnescape("&#0; &#xD800; &#x110000; &#; &#x; &#12a; &nbsp; & a;"), "&#0; &#xD800; &#x110000; &#; &#x; &#12a; &nbsp; & a;");
    EXPECT_EQ(xmlUnescape("&lt;a&gt; &quot;b&quot; &apos;c&apos;"), "<a> \"b\" 'c'");
}

TEST(Patterns, CountPositionsInUtf16CodeUnits)
{
    const QString text = QString::fromUtf8("\xF0\x9F\x8E\xB5" "ab");   // a note outside the BMP, then "ab"
    const auto m = firstMatchFrom(compilePattern("a"), text, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[0], (Range{2, 1}));
}

TEST(Patterns, CaretAnchorsOnlyAtTheStart)
{
    const Pattern startTag = compilePattern("^[^>]*>");
    EXPECT_EQ(firstCapture(startTag, "<a x=\"1\"><b>"), "<a x=\"1\">");
    EXPECT_EQ(allMatches(startTag, "<a><b>").size(), 1u);
    EXPECT_EQ(allMatches(compilePattern("^a"), "a\na").size(), 1u);
    // firstMatchFrom sees only its range, so "^" anchors at the start position.
    EXPECT_TRUE(firstMatchFrom(compilePattern("^b"), "ab", 1));
    EXPECT_FALSE(firstMatchFrom(compilePattern("^b"), "ab", 0));
}

TEST(Patterns, DotMatchesLineBreaksAndMatchesDoNotOverlap)
{
    const Pattern p = compilePattern("<t>(.*?)</t>");
    const QString text = "<t>a\r\nb</t><t></t>x<t>c</t>";
    const auto all = allMatches(p, text);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(textOf(text, all[0][1]), "a\r\nb");
    EXPECT_EQ(textOf(text, all[1][1]), "");
    EXPECT_EQ(textOf(text, all[2][1]), "c");
    EXPECT_EQ(all[0].rangeCount(), 2);
    EXPECT_EQ(firstCapture(compilePattern("x+"), "axxb"), "xx");   // no group: the whole match
    EXPECT_FALSE(firstCapture(p, "nothing"));
    EXPECT_EQ(allMatches(compilePattern("b*"), "ab").size(), 3u);   // "", "b", "" at the end
}

TEST(Patterns, LazySpansOfManyMegabytesStillMatch)
{
    // Past PCRE2's default match limit; a silent "no match" here would drop tracks.
    QString text = "<a>" + QString(20 * 1000 * 1000, QLatin1Char('x')) + "</a>";
    const auto m = firstMatchFrom(compilePattern("<a>(.*?)</a>"), text, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[1].length, 20 * 1000 * 1000);
}

TEST(Patterns, OneCompiledPatternServesManyThreads)
{
    static const Pattern shared = compilePattern("v=\"([0-9]+)\"");
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const QString text = QStringLiteral("<x v=\"%1\"/>").arg(t).repeated(2000);
            const auto all = allMatches(shared, text);
            // A mix-up between threads would show as a wrong count or another thread's number in
            // the last capture. Threads only raise the atomic; the check waits until all have
            // joined.
            if (all.size() == 2000 && textOf(text, all.back()[1]) == QString::number(t))
                ++good;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(good, 4);
}

TEST(Patterns, ReportAMatcherThatGivesUpInsteadOfNoMatch)
{
    // The end tag is </b>, so the lazy run must try all 100000 x before it can fail, far past the
    // limit of 1000.
    const QString text = "<a>" + QString(100000, QLatin1Char('x')) + "</b>";
    setMatchLimitForTesting(1000);
    std::optional<QString> message;
    try {
        firstMatchFrom(compilePattern("<a>(.*?)</a>"), text, 0);
    } catch (const EngineError& e) {
        message = e.errorDescription();
    }
    // Must come before the last check, which repeats the search and needs it to run to its end.
    setMatchLimitForTesting(0);
    EXPECT_EQ(message, "This project is too large or complex to read.");
    EXPECT_FALSE(firstMatchFrom(compilePattern("<a>(.*?)</a>"), text, 0));   // a real "no match"
}

TEST(Patterns, SearchAViewOfATextWithoutCopyingIt)
{
    const QString text = "xx<a>1</a><a>2</a>yy";
    // Position 2, length 16: just the two elements of 8 units each, so the second digit is at 8 +
    // 3 = 11.
    const QString view = viewOf(text, {2, 16});
    const auto matches = allMatches(compilePattern("<a>(.*?)</a>"), view);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[1][1], (Range{11, 1}));   // counted from the start of the view
    // Starting at 4 does not shift the count: the result is 11, not 7.
    EXPECT_EQ(firstMatchFrom(compilePattern("2"), view, 4)->ranges[0], (Range{11, 1}));
    EXPECT_EQ(view.constData(), text.constData() + 2);   // still the text's own memory
}

TEST(ElementMatches, FindWhatTheElementPatternFinds)
{
    size_t matched = 0;
    // Takes the regular expression as the definition: elementMatches and allRanges must both
    // return its whole matches in order. A failed ASSERT leaves only this lambda, before the loop
    // could index past the shorter list.
    auto same = [&](const QString& text, const char* name) {
        const QString pattern = QStringLiteral("<%1\\b[^>]*>.*?</%1>").arg(QLatin1String(name));
        const auto expected = allMatches(compilePattern(pattern), text);
        const auto found = elementMatches(text, QLatin1StringView(name));
        matched += expected.size();
        ASSERT_EQ(found.size(), expected.size()) << text.toStdString();
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_EQ(found[i], expected[i][0]) << text.toStdString();
        const auto ranges = allRanges(compilePattern(pattern), text);
        ASSERT_EQ(ranges.size(), expected.size());
        for (size_t i = 0; i < ranges.size(); ++i)
            EXPECT_EQ(ranges[i], expected[i][0]);
    };
    // The name must end at a word boundary, so <ab> and <a_> do not open an element but <a-b>
    // does. The first > ends the start tag even inside quotes, and </a > does not close.
    const char* texts[] = {
        "", "<a>", "</a>", "<a></a>", "<a>x</a><a id=\"2\">y</a>", "<a\n>x\n</a >y</a>",
        "<ab>x</ab><a>y</a>", "<a_>x</a><a-b>y</a>", "<a1>x</a>", "<a\xC3\xA9>x</a>", "<a\xC2\xBD>x</a>",
        "<a\xF0\x9D\x92\x9C>x</a><a \xF0\x9D\x92\x9C>y</a>", "<a\xF0\x9F\x8E\xB5>x</a>",
        "<a <a>x</a>", "<a>x<a>y</a>z</a>", "<a x=\"</a>\">y</a>", "<a x=\"1 > 0\">y</a>",
        "<a", "<a b", "<a b>", "<a b>no end", "<a>x</a><a>no end", "<b><a/></b><a/>x</a>", "<<a>>></a></a>",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        same(QString::fromUtf8(t), "a");
    }
    same(QStringLiteral("<AudioTrack Id=\"1\"><AudioClip Id=\"0\"/></AudioTrack><AudioTrackX></AudioTrack>"), "AudioTrack");

    // Random texts over the characters that matter.
    const QStringList pieces = {"<a", "<a>", "</a>", "</a", "<ab", "<", "a", ">", "_", "-", " ", "\n", "\"",
                                QString::fromUtf8("\xC3\xA9"), QString::fromUtf8("\xF0\x9D\x92\x9C"),
                                QString::fromUtf8("\xF0\x9F\x8E\xB5"), "1"};
    uint32_t state = 1;
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int length = int(state % 40);
        for (int i = 0; i < length; ++i) {
            state = state * 1664525u + 1013904223u;
            text += pieces[int((state >> 16) % uint32_t(pieces.size()))];
        }
        // Without this step a length of 0 would leave state as it was, and all later texts would
        // be empty too.
        state = state * 1664525u + 1013904223u;
        same(text, "a");
    }
    EXPECT_GT(matched, 300u);   // the random texts hold elements too
}

TEST(ShownName, CutsLongNamesAtACharacterAndReadsOnlyTheStartOfARawValue)
{
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");   // two code units
    const QString ellipsis(QChar(0x2026));
    EXPECT_EQ(shownName(QString(1024, 'a')), QString(1024, 'a'));
    EXPECT_EQ(shownName(QString(1025, 'a')), QString(1024, 'a') + ellipsis);
    // A pair cut by the 1024th unit goes whole.
    EXPECT_EQ(shownName(QString(1023, 'a') + clef + "b"), QString(1023, 'a') + ellipsis);

    EXPECT_EQ(shownAttribute(QStringLiteral("R&amp;B &#x1D11E;")), "R&B " + clef);
    // Past the 16 Ki units read, even the longest references make a whole name.
    EXPECT_EQ(shownAttribute(QString("&amp;").repeated(1 << 20)), QString(1024, '&') + ellipsis);
    const QString longest = QStringLiteral("&#x00000041;");   // 12 units for one "A"
    // 16384 / 12 leaves 1365 whole references, still more than the 1024 characters shown.
    EXPECT_EQ(shownAttribute(longest.repeated(100000)), QString(1024, 'A') + ellipsis);
    // Exactly 1024 characters, from 12288 units, so nothing is cut and no ellipsis follows.
    EXPECT_EQ(shownAttribute(longest.repeated(1024)), QString(1024, 'A'));
}
