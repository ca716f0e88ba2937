#include "formats/dawproject/Xml.h"

#include "Engine.h"
#include "text/Splice.h"
#include "text/Utf8.h"

#include <pugixml.hpp>

#include <algorithm>

namespace trimly::dawproject {

namespace {

pugi::xml_node firstElement(pugi::xml_node node)
{
    while (node && node.type() != pugi::node_element)
        node = node.next_sibling();
    return node;
}

[[noreturn]] void badProject()
{
    throw EngineError(QStringLiteral("Bad project file"));
}

} // namespace

Xml Xml::parse(const QByteArray& bytes)
{
    // The parser is told the text is UTF-8; bytes of another encoding would
    // turn names into replacement characters that can match the wrong entry.
    if (!isUtf8(bytes))
        throw EngineError(QStringLiteral("Bad text encoding"));
    Xml xml;
    xml.source = bytes;
    // The parser works in place on a copy: every name and value it reports
    // points into that copy at the place it stands in the source.
    QByteArray work(bytes.constData(), bytes.size());
    pugi::xml_document document;
    const pugi::xml_parse_result result =
        document.load_buffer_inplace(work.data(), size_t(work.size()), pugi::parse_full, pugi::encoding_utf8);
    if (!result) {
        const auto [line, column] = lineAndColumn(bytes, result.offset);
        throw EngineError(QStringLiteral("%1 (project.xml, line %2, column %3)")
                              .arg(QString::fromUtf8(result.description()))
                              .arg(line)
                              .arg(column));
    }

    const char* base = work.constData();
    auto add = [&](pugi::xml_node node, int parent) {
        XmlElement e;
        e.name = QString::fromUtf8(node.name());
        e.parent = parent;
        for (const pugi::xml_attribute a : node.attributes()) {
            XmlAttribute at;
            at.name = QString::fromUtf8(a.name());
            at.value = QString::fromUtf8(a.value());
            at.begin = a.value() - base;
            if (at.begin < 1 || at.begin > bytes.size())
                badProject();
            at.quote = bytes[at.begin - 1];
            if (at.quote != '"' && at.quote != '\'')
                badProject();
            at.end = bytes.indexOf(at.quote, at.begin);
            if (at.end < 0)
                badProject();
            e.attributes.push_back(std::move(at));
        }
        const int index = int(xml.elements.size());
        xml.elements.push_back(std::move(e));
        if (parent >= 0)
            xml.elements[size_t(parent)].kids.push_back(index);
        return index;
    };

    // Depth first without recursion, so any depth of nesting is fine.
    pugi::xml_node node = document.document_element();
    int parent = -1;
    while (node) {
        int at = add(node, parent);
        if (const pugi::xml_node kid = firstElement(node.first_child())) {
            parent = at;
            node = kid;
            continue;
        }
        for (;;) {
            xml.elements[size_t(at)].end = int(xml.elements.size());
            parent = xml.elements[size_t(at)].parent;
            if (parent < 0) {   // back at the root: done
                node = {};
                break;
            }
            if (const pugi::xml_node next = firstElement(node.next_sibling())) {
                node = next;
                break;
            }
            at = parent;
            node = node.parent();
        }
    }
    return xml;
}

std::optional<int> Xml::root() const
{
    return elements.empty() ? std::nullopt : std::optional<int>(0);
}

std::optional<QString> Xml::attribute(int element, QStringView name) const
{
    for (const XmlAttribute& a : elements[size_t(element)].attributes)
        if (a.name == name)
            return a.value;
    return std::nullopt;
}

std::optional<int> Xml::firstChild(int element, QStringView name) const
{
    for (int kid : elements[size_t(element)].kids)
        if (elements[size_t(kid)].name == name)
            return kid;
    return std::nullopt;
}

std::vector<int> Xml::descendants(int element, QStringView name) const
{
    std::vector<int> out;
    for (int i = element + 1; i < elements[size_t(element)].end; ++i)
        if (elements[size_t(i)].name == name)
            out.push_back(i);
    return out;
}

bool Xml::set(int element, QStringView name, const QString& value)
{
    for (XmlAttribute& a : elements[size_t(element)].attributes)
        if (a.name == name) {
            a.value = value;
            a.edited = true;
            return true;
        }
    return false;
}

QByteArray Xml::bytes() const
{
    std::vector<const XmlAttribute*> edited;
    for (const XmlElement& e : elements)
        for (const XmlAttribute& a : e.attributes)
            if (a.edited)
                edited.push_back(&a);
    // In order from the start, each value spliced between the unchanged bytes
    // around it: one pass, whatever the number of edits.
    std::vector<ByteEdit> edits;
    edits.reserve(edited.size());
    for (const XmlAttribute* a : edited)
        edits.push_back({a->begin, a->end, escapeAttribute(a->value, a->quote)});
    sortEdits(edits);
    QByteArray out;
    out.reserve(source.size() + qsizetype(edited.size()) * 16);
    splice(QByteArrayView(source), edits, [&](QByteArrayView piece) { out.append(piece); });
    return out;
}

QByteArray escapeAttribute(const QString& value, char quote)
{
    QByteArray out;
    for (const char c : value.toUtf8()) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        // A parser turns these into spaces unless they come as references.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            if (c == quote)
                out += quote == '"' ? "&quot;" : "&apos;";
            else
                out += c;
        }
    }
    return out;
}

} // namespace trimly::dawproject
