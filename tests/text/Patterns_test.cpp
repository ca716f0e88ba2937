#include "text/Patterns.h"

#include <QThread>
#include <gtest/gtest.h>

#include <thread>

using namespace trimly;

TEST(AttributeValue, ReadsTheRawValueAfterWhiteSpace)
{
    struct Case { QString tag, name; std::optional<QString> value; };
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
    EXPECT_EQ(xmlUnescape("&amp;lt;"), "&lt;");
    EXPECT_EQ(xmlUnescape("&#38;"), "&#38;");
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
            if (all.size() == 2000 && textOf(text, all.back()[1]) == QString::number(t))
                ++good;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(good, 4);
}

TEST(Patterns, ReportAMatcherThatGivesUpInsteadOfNoMatch)
{
    const QString text = "<a>" + QString(100000, QLatin1Char('x')) + "</b>";
    setMatchLimitForTesting(1000);
    std::optional<QString> message;
    try {
        firstMatchFrom(compilePattern("<a>(.*?)</a>"), text, 0);
    } catch (const EngineError& e) {
        message = e.errorDescription();
    }
    setMatchLimitForTesting(0);
    EXPECT_EQ(message, "This project is too large or complex to read.");
    EXPECT_FALSE(firstMatchFrom(compilePattern("<a>(.*?)</a>"), text, 0));   // a real "no match"
}

TEST(Patterns, SearchAViewOfATextWithoutCopyingIt)
{
    const QString text = "xx<a>1</a><a>2</a>yy";
    const QString view = viewOf(text, {2, 16});
    const auto matches = allMatches(compilePattern("<a>(.*?)</a>"), view);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[1][1], (Range{11, 1}));   // counted from the start of the view
    EXPECT_EQ(firstMatchFrom(compilePattern("2"), view, 4)->ranges[0], (Range{11, 1}));
    EXPECT_EQ(view.constData(), text.constData() + 2);   // still the text's own memory
}
