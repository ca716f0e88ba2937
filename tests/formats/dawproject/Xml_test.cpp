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
        out << xml[e].name;
    return out;
}

} // namespace

TEST(DawprojectXml, ReadsElementsInOrderAndAttributesByName)
{
    const Xml xml = Xml::parse(document);
    ASSERT_EQ(xml.root(), 0);
    EXPECT_EQ(xml[0].name, "Project");
    EXPECT_EQ(names(xml, xml[0].kids), QStringList({"Track", "Volume", "Empty", "Text"}));
    EXPECT_EQ(xml.attribute(0, u"a"), "x & y");
    const int track = *xml.firstChild(0, u"Track");
    EXPECT_EQ(xml.attribute(track, u"name"), "Kick & Snare");
    EXPECT_EQ(xml.attribute(track, u"missing"), std::nullopt);
    EXPECT_EQ(xml.firstChild(track, u"Volume"), std::nullopt);   // only text inside the CDATA
    EXPECT_EQ(xml.descendants(0, u"Volume").size(), 1u);
    EXPECT_EQ(xml.attribute(*xml.firstChild(0, u"Empty"), u"value"), "");

    const Xml nested = Xml::parse("<P><A><B/><A><B/></A></A><B/></P>");
    EXPECT_EQ(names(nested, nested.descendants(0, u"B")), QStringList({"B", "B", "B"}));
    EXPECT_EQ(nested.descendants(1, u"B"), std::vector<int>({2, 4}));
    EXPECT_EQ(nested[1].end, 5);
    EXPECT_EQ(nested[4].parent, 3);
    EXPECT_FALSE(Xml::parse("<!-- only a comment --><P/>").descendants(0, u"P").size());
}

TEST(DawprojectXml, WritesBackEverythingButTheValuesThatWereSet)
{
    Xml xml = Xml::parse(document);
    EXPECT_EQ(xml.bytes(), document);
    const int track = *xml.firstChild(0, u"Track");
    const int volume = *xml.firstChild(0, u"Volume");
    ASSERT_TRUE(xml.set(track, u"name", "R&B \"x\" 'y' <z>"));
    ASSERT_TRUE(xml.set(volume, u"value", "it's"));
    ASSERT_TRUE(xml.set(*xml.firstChild(0, u"Empty"), u"value", "0.5"));
    ASSERT_TRUE(xml.set(0, u"a", "tab\there\r\n"));
    EXPECT_FALSE(xml.set(volume, u"min", "0"));   // never added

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
    EXPECT_EQ(again.attribute(*again.firstChild(0, u"Track"), u"name"), "R&B \"x\" 'y' <z>");
    EXPECT_EQ(again.attribute(*again.firstChild(0, u"Volume"), u"value"), "it's");
    EXPECT_EQ(again.attribute(0, u"a"), "tab\there\r\n");
    // The document the edits were made on is a value: a copy keeps its own.
    Xml copy = again;
    copy.set(0, u"a", "b");
    EXPECT_EQ(again.attribute(0, u"a"), "tab\there\r\n");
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
    EXPECT_EQ(xml[depth - 1].parent, depth - 2);
    EXPECT_EQ(xml.descendants(0, u"a").size(), size_t(depth - 1));
    xml.set(depth - 1, u"x", "2");
    EXPECT_EQ(xml.bytes().count("'2'"), 1);
}
