#include "Engine.h"
#include "formats/dawproject/Xml.h"
#include "TestKit.h"

#include <gtest/gtest.h>

using namespace trimly;
using namespace trimly::dawproject;

namespace {

// Everything a writer may put around the values: a byte-order mark, CR LF, a
// declaration in single quotes, a DOCTYPE with an internal subset, comments,
// a processing instruction, CDATA that looks like markup, entities, character
// references, spaces around "=", a tab between attributes and both quote styles.
const QByteArray document = "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\r\n"
                            "<!DOCTYPE Project [\r\n  <!ENTITY who \"me\">\r\n]>\r\n"
                            "<!-- made by hand -->\r\n"
                            "<Project version = '1.0'  a=\"x &amp; y\">\r\n"
                            "  <Track id='t1' name=\"Kick &#x26; Snare\"\tcolor=\"#fff\"><![CDATA[ <Volume value=\"9\"/> ]]></Track>\r\n"
                            "  <?pi data?>\r\n"
                            "  <Volume value='1' max=\"2\" unit='linear'/>\r\n"
                            "  <Empty value=\"\"/>\r\n"
                            "  <Text>a &lt; b &who;</Text>\r\n"
                            "</Project>\r\n";

QStringList names(const Xml& xml, const std::vector<int>& elements)
{
    QStringList out;
    for (int e : elements)
        out << xml.name(e);
    return out;
}

} // namespace

TEST(DawprojectXml, ReadsElementsInOrderAndAttributesByName)
{
    const Xml xml = Xml::parse(document);
    ASSERT_EQ(xml.root(), 0);
    EXPECT_EQ(xml.name(0), "Project");
    EXPECT_EQ(names(xml, xml.kids(0)), QStringList({"Track", "Volume", "Empty", "Text"}));
    EXPECT_EQ(xml.attribute(0, "a"), "x & y");
    const int track = *xml.firstChild(0, "Track");
    EXPECT_EQ(xml.attribute(track, "name"), "Kick & Snare");
    EXPECT_EQ(xml.attribute(track, "missing"), std::nullopt);
    EXPECT_EQ(xml.firstChild(track, "Volume"), std::nullopt);   // only text inside the CDATA
    EXPECT_EQ(xml.descendants(0, "Volume").size(), 1u);
    EXPECT_EQ(xml.attribute(*xml.firstChild(0, "Empty"), "value"), "");

    const Xml nested = Xml::parse("<P><A><B/><A><B/></A></A><B/></P>");
    EXPECT_EQ(names(nested, nested.descendants(0, "B")), QStringList({"B", "B", "B"}));
    EXPECT_EQ(nested.descendants(1, "B"), std::vector<int>({2, 4}));
    EXPECT_EQ(nested.end(1), 5);
    EXPECT_EQ(nested.parent(4), 3);
    EXPECT_FALSE(Xml::parse("<!-- only a comment --><P/>").descendants(0, "P").size());
}

TEST(DawprojectXml, WritesBackEverythingButTheValuesThatWereSet)
{
    Xml xml = Xml::parse(document);
    EXPECT_EQ(xml.bytes(), document);
    const int track = *xml.firstChild(0, "Track");
    const int volume = *xml.firstChild(0, "Volume");
    ASSERT_TRUE(xml.set(track, "name", "R&B \"x\" 'y' <z>"));
    ASSERT_TRUE(xml.set(volume, "value", "it's"));
    ASSERT_TRUE(xml.set(*xml.firstChild(0, "Empty"), "value", "0.5"));
    ASSERT_TRUE(xml.set(0, "a", "tab\there\r\n"));
    EXPECT_FALSE(xml.set(volume, "min", "0"));   // never added

    const QByteArray expected = "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\r\n"
                                "<!DOCTYPE Project [\r\n  <!ENTITY who \"me\">\r\n]>\r\n"
                                "<!-- made by hand -->\r\n"
                                "<Project version = '1.0'  a=\"tab&#9;here&#13;&#10;\">\r\n"
                                "  <Track id='t1' name=\"R&amp;B &quot;x&quot; 'y' &lt;z>\"\tcolor=\"#fff\"><![CDATA[ <Volume value=\"9\"/> ]]></Track>\r\n"
                                "  <?pi data?>\r\n"
                                "  <Volume value='it&apos;s' max=\"2\" unit='linear'/>\r\n"
                                "  <Empty value=\"0.5\"/>\r\n"
                                "  <Text>a &lt; b &who;</Text>\r\n"
                                "</Project>\r\n";
    EXPECT_EQ(xml.bytes(), expected);

    // Read again, the written values are the ones set.
    const Xml again = Xml::parse(xml.bytes());
    EXPECT_EQ(again.attribute(*again.firstChild(0, "Track"), "name"), "R&B \"x\" 'y' <z>");
    EXPECT_EQ(again.attribute(*again.firstChild(0, "Volume"), "value"), "it's");
    EXPECT_EQ(again.attribute(0, "a"), "tab\there\r\n");
    // The document the edits were made on is a value: a copy keeps its own.
    Xml copy = again;
    copy.set(0, "a", "b");
    EXPECT_EQ(again.attribute(0, "a"), "tab\there\r\n");
}

TEST(DawprojectXml, PassesTheParsersMessageOnWithWhereItStopped)
{
    struct Case {
        QByteArray text;
        QString message;
    };
    const Case cases[] = {
        {"", "No document element found (project.xml, line 1, column 1)"},
        {"<!-- nothing -->\n", "No document element found (project.xml, line 1, column 17)"},
        {"<Project>\n  <Track></Project>", "Start-end tags mismatch (project.xml, line 2, column 12)"},
        {"<Project>\n<Track name=\"Ağır\" id=1/>", "Error parsing element attribute (project.xml, line 2, column 23)"},
        {"<Project a='1>", "Error parsing element attribute (project.xml, line 1, column 13)"},
        {"<Project><![CDATA[ x", "Error parsing CDATA section (project.xml, line 1, column 19)"},
    };
    // Columns count characters: "ğ" and "ı" take two bytes each.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(testkit::errorOf([&] { Xml::parse(c.text); }), c.message);
    }
}

TEST(DawprojectXml, ReadsAnyDepth)
{
    const int depth = 200000;
    const QByteArray text = QByteArray("<a x='1'>").repeated(depth) + QByteArray("</a>").repeated(depth);
    Xml xml = Xml::parse(text);
    ASSERT_EQ(xml.size(), depth);
    EXPECT_EQ(xml.parent(depth - 1), depth - 2);
    EXPECT_EQ(xml.descendants(0, "a").size(), size_t(depth - 1));
    xml.set(depth - 1, "x", "2");
    EXPECT_EQ(xml.bytes().count("'2'"), 1);
}

TEST(DawprojectXml, CountsTheParsersWorkBeforeItParses)
{
    struct Case { QByteArray text; qint64 elements, texts, attributes; };
    const Case cases[] = {
        {"<P/>", 1, 0, 0},
        // A quoted "=" or ">" is part of a value; white space alone is no text.
        {"<P a='1' b=\"x>y=z\">\n  <a/>  words <b></b>\r\n</P>", 3, 1, 2},
        // Comments, instructions and the declaration make nothing, CDATA a text.
        {"<?xml version='1.0'?><!-- <c a='1'/> --><P><![CDATA[<d e='f'/>]]><?pi <e f='g'?></P>", 1, 1, 0},
        // Markup the parser stops at still counts: never less than it would make.
        {"<P a=1 b='2>", 1, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const MarkupCount count = countMarkup(c.text);
        EXPECT_EQ(count.elements, c.elements);
        EXPECT_EQ(count.texts, c.texts);
        EXPECT_EQ(count.attributes, c.attributes);
    }
    // A document type's internal subset counts more than the parser makes, never less.
    const QByteArray typed = document;
    const MarkupCount count = countMarkup(typed);
    const Xml xml = Xml::parse(typed);
    qint64 attributes = 0;
    for (int i = 0; i < xml.size(); ++i)
        attributes += xml.attributeCount(i);
    EXPECT_GE(count.elements, xml.size());
    EXPECT_GE(count.attributes, attributes);
}

TEST(DawprojectXml, RefusesMarkupPastTheBudgetBeforeParsingIt)
{
    // Empty elements at 80 bytes each pass the budget a little way past six
    // million; the text is 27 MB.
    const qint64 most = markupBudget / countMarkup("<a/>").bytes();
    const QByteArray within = "<P>" + QByteArray("<a/>").repeated(most - 1) + "</P>";
    EXPECT_EQ(Xml::parse(within).size(), most);
    const QByteArray past = "<P>" + QByteArray("<a/>").repeated(most) + "</P>";
    EXPECT_EQ(testkit::errorOf([&] { Xml::parse(past); }), tooLargeMessage());
}
