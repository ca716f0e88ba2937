#include "formats/dawproject/Xml.h"

#include "Engine.h"
#include "text/Splice.h"
#include "text/Utf8.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace trimly::dawproject {

namespace {

// What the parser makes is given by these options alone: elements,
// attributes, text and CDATA, with references and white space in values
// decoded. Comments, processing instructions, the declaration and the
// document type are checked and skipped: the bytes keep them, and a node
// for each would only take room.
constexpr unsigned parseOptions = pugi::parse_default;

// What each counted thing costs at most while the document is parsed: the
// parser's node or attribute (pugixml's are 64 and 40 bytes on 64-bit
// systems, allocated in pages) and the tree's record.
constexpr qint64 elementBytes = 64 + 16;
constexpr qint64 textBytes = 64;
constexpr qint64 attributeBytes = 40 + 8;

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

// Where `what` next ends from `p` on: one past its last byte, or `end`.
const char* past(const char* p, const char* end, QByteArrayView what)
{
    const auto at = QByteArrayView(p, end - p).indexOf(what);
    return at < 0 ? end : p + at + what.size();
}

bool hasText(const char* p, const char* end)
{
    for (; p < end; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return true;
    return false;
}

bool startsWith(const char* p, const char* end, QByteArrayView what)
{
    return QByteArrayView(p, end - p).startsWith(what);
}

// Past a document type that starts at `p` ("<!DOCTYPE"), skipped as the
// parser skips it: its groups nest, and quoted strings, instructions,
// comments and ignored sections inside may hold any ">".
const char* pastDoctype(const char* p, const char* end)
{
    size_t depth = 0;
    p += 2;
    while (p < end) {
        if (startsWith(p, end, "<![")) {   // an ignored section, nested ones inside
            size_t nested = 0;
            for (p += 3; p < end;) {
                if (startsWith(p, end, "<![")) {
                    p += 3;
                    ++nested;
                } else if (startsWith(p, end, "]]>")) {
                    p += 3;
                    if (nested-- == 0)
                        break;
                } else {
                    ++p;
                }
            }
        } else if (startsWith(p, end, "<!") && !startsWith(p, end, "<!-")) {
            p += 2;
            ++depth;
        } else if (*p == '"' || *p == '\'') {
            const void* close = std::memchr(p + 1, *p, size_t(end - p - 1));
            p = close ? static_cast<const char*>(close) + 1 : end;
        } else if (startsWith(p, end, "<?")) {
            p = past(p + 2, end, "?>");
        } else if (startsWith(p, end, "<!--")) {
            p = past(p + 4, end, "-->");
        } else if (*p == '<') {   // the parser stops here
            return end;
        } else if (*p == '>') {
            if (depth == 0)
                return p + 1;
            --depth;
            ++p;
        } else {
            ++p;
        }
    }
    return end;
}

// Every block the parser asks for goes through here. While a parse runs on
// this thread it has `parserRoom` bytes in all: past them it is refused one,
// ends with status_out_of_memory, and the document is too large. The count
// before the parse refuses nearly every such document first; this holds
// whatever the count missed.
thread_local qint64 parserRoom = -1;   // -1: no parse under way
thread_local bool parserRefused = false;

void* allocate(size_t size)
{
    if (parserRoom >= 0) {
        if (qint64(size) > parserRoom) {
            parserRefused = true;
            return nullptr;
        }
        parserRoom -= qint64(size);
    }
    return std::malloc(size);
}

void deallocate(void* block)
{
    std::free(block);
}

// The parser's room for one parse on this thread.
class ParserRoom {
public:
    explicit ParserRoom(qint64 bytes)
    {
        static const bool installed = [] {
            pugi::set_memory_management_functions(allocate, deallocate);
            return true;
        }();
        (void)installed;
        parserRoom = bytes;
        parserRefused = false;
    }
    ~ParserRoom() { parserRoom = -1; }
    ParserRoom(const ParserRoom&) = delete;
    ParserRoom& operator=(const ParserRoom&) = delete;
    bool refused() const { return parserRefused; }
};

} // namespace

qint64 MarkupCount::bytes() const
{
    return elements * elementBytes + texts * textBytes + attributes * attributeBytes;
}

// One pass over the bytes, the way the parser tokenises them: markup starts
// at "<"; an end tag, a comment, a processing instruction, a declaration or
// the document type makes nothing; a start tag makes an element with an
// attribute for each "=" outside its quoted values; CDATA and text other
// than white space make a text. Where the parser would stop at an error, the
// count goes on: it can only count more.
MarkupCount countMarkup(QByteArrayView text)
{
    MarkupCount count;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* open = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (hasText(p, open ? open : end))
            ++count.texts;
        if (!open)
            break;
        p = open + 1;
        if (p == end)
            break;
        const QByteArrayView rest(p, end - p);
        if (rest.startsWith("!DOCTYPE")) {
            p = pastDoctype(open, end);
        } else if (*p == '/' || (*p == '!' && !rest.startsWith("!--") && !rest.startsWith("![CDATA["))) {
            p = past(p, end, ">");
        } else if (*p == '?') {
            p = past(p, end, "?>");
        } else if (rest.startsWith("!--")) {
            p = past(p + 3, end, "-->");
        } else if (rest.startsWith("![CDATA[")) {
            ++count.texts;
            p = past(p + 8, end, "]]>");
        } else {
            ++count.elements;
            while (p < end && *p != '>') {
                if (*p == '"' || *p == '\'') {
                    const void* close = std::memchr(p + 1, *p, size_t(end - p - 1));
                    p = close ? static_cast<const char*>(close) + 1 : end;
                    continue;
                }
                count.attributes += *p == '=';
                ++p;
            }
            p += p < end;
        }
    }
    return count;
}

Xml Xml::parse(const QByteArray& bytes)
{
    // Offsets into the document are 32-bit.
    if (bytes.size() >= qsizetype(std::numeric_limits<quint32>::max()))
        throw EngineError(tooLargeMessage());
    // The parser is told the text is UTF-8; bytes of another encoding would
    // turn names into replacement characters that can match the wrong entry.
    if (!isUtf8(bytes))
        throw EngineError(QStringLiteral("Bad text encoding"));
    const MarkupCount count = countMarkup(bytes);
    if (count.bytes() > markupBudget)
        throw EngineError(tooLargeMessage());

    auto document = std::make_shared<Document>();
    document->source = bytes;
    // The parser works in place on a copy: every name and value it reports
    // points into that copy at the place it stands in the source, decoded
    // and ended by a NUL.
    document->decoded = QByteArray(bytes.constData(), bytes.size());
    {
        pugi::xml_document parsed;
        pugi::xml_parse_result result;
        {
            const ParserRoom room(markupBudget);
            result = parsed.load_buffer_inplace(document->decoded.data(), size_t(document->decoded.size()),
                                                parseOptions, pugi::encoding_utf8);
            if (result.status == pugi::status_out_of_memory)
                throw EngineError(room.refused() ? tooLargeMessage() : memoryMessage());
        }
        if (!result) {
            const auto [line, column] = lineAndColumn(bytes, result.offset);
            throw EngineError(QStringLiteral("%1 (project.xml, line %2, column %3)")
                                  .arg(QString::fromUtf8(result.description()))
                                  .arg(line)
                                  .arg(column));
        }

        const char* base = document->decoded.constData();
        const qint64 size = document->decoded.size();
        auto offsetOf = [&](const char* text) {
            const qint64 at = text - base;
            if (at < 0 || at >= size)
                badProject();
            return quint32(at);
        };
        std::vector<Element>& elements = document->elements;
        std::vector<Attribute>& attributes = document->attributes;
        // The count bounds both; the room for them is counted in the budget.
        elements.reserve(size_t(count.elements));
        attributes.reserve(size_t(count.attributes));
        auto add = [&](pugi::xml_node node, int parent) {
            elements.push_back({offsetOf(node.name()), parent, 0, quint32(attributes.size())});
            for (const pugi::xml_attribute a : node.attributes()) {
                const quint32 value = offsetOf(a.value());
                const char quote = value > 0 ? bytes[value - 1] : 0;
                if (quote != '"' && quote != '\'')
                    badProject();
                attributes.push_back({offsetOf(a.name()), value});
            }
            return int(elements.size() - 1);
        };

        // Depth first without recursion, so any depth of nesting is fine.
        pugi::xml_node node = parsed.document_element();
        int parent = -1;
        while (node) {
            int at = add(node, parent);
            if (const pugi::xml_node kid = firstElement(node.first_child())) {
                parent = at;
                node = kid;
                continue;
            }
            for (;;) {
                elements[size_t(at)].end = int(elements.size());
                parent = elements[size_t(at)].parent;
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
    }   // the parser's nodes go; the tree points into `decoded`
    Xml xml;
    xml.data = std::move(document);
    return xml;
}

std::optional<int> Xml::root() const
{
    return size() == 0 ? std::nullopt : std::optional<int>(0);
}

QString Xml::textAt(quint32 offset) const
{
    return QString::fromUtf8(data->decoded.constData() + offset);
}

bool Xml::equal(quint32 offset, QByteArrayView name) const
{
    const QByteArray& decoded = data->decoded;
    // The decoded text ends in a NUL of its own past its size.
    return offset + name.size() <= decoded.size() && std::memcmp(decoded.constData() + offset, name.data(), size_t(name.size())) == 0 &&
           decoded.constData()[offset + name.size()] == '\0';
}

QString Xml::name(int element) const
{
    return textAt(at(element).name);
}

bool Xml::named(int element, QByteArrayView name) const
{
    return equal(at(element).name, name);
}

std::vector<int> Xml::kids(int element) const
{
    std::vector<int> out;
    for (int kid = element + 1; kid < end(element); kid = end(kid))
        out.push_back(kid);
    return out;
}

std::pair<quint32, quint32> Xml::attributeRun(int element) const
{
    const quint32 first = at(element).attributes;
    const quint32 last = size_t(element) + 1 < data->elements.size() ? at(element + 1).attributes
                                                                       : quint32(data->attributes.size());
    return {first, last};
}

qint64 Xml::find(int element, QByteArrayView name) const
{
    const auto [first, last] = attributeRun(element);
    for (quint32 a = first; a < last; ++a)
        if (equal(data->attributes[a].name, name))
            return a;
    return -1;
}

QString Xml::valueOf(quint32 attribute) const
{
    const auto set = edited.constFind(attribute);
    return set != edited.constEnd() ? *set : textAt(data->attributes[attribute].value);
}

std::optional<QString> Xml::attribute(int element, QByteArrayView name) const
{
    const qint64 a = find(element, name);
    return a < 0 ? std::nullopt : std::optional<QString>(valueOf(quint32(a)));
}

int Xml::attributeCount(int element) const
{
    const auto [first, last] = attributeRun(element);
    return int(last - first);
}

XmlAttribute Xml::attributeAt(int element, int index) const
{
    const quint32 a = attributeRun(element).first + quint32(index);
    const QByteArray& source = data->source;
    XmlAttribute out;
    out.name = textAt(data->attributes[a].name);
    out.value = valueOf(a);
    out.begin = data->attributes[a].value;
    out.quote = source[out.begin - 1];
    // A raw value holds no quote of its own kind: the next one closes it.
    out.end = source.indexOf(out.quote, out.begin);
    return out;
}

std::optional<int> Xml::firstChild(int element, QByteArrayView name) const
{
    for (int kid = element + 1; kid < end(element); kid = end(kid))
        if (named(kid, name))
            return kid;
    return std::nullopt;
}

std::vector<int> Xml::descendants(int element, QByteArrayView name) const
{
    std::vector<int> out;
    for (int i = element + 1; i < end(element); ++i)
        if (named(i, name))
            out.push_back(i);
    return out;
}

bool Xml::set(int element, QByteArrayView name, const QString& value)
{
    const qint64 a = find(element, name);
    if (a < 0)
        return false;
    edited.insert(quint32(a), value);
    return true;
}

QByteArray Xml::bytes() const
{
    const QByteArray& source = data->source;
    // In order from the start, each value spliced between the unchanged bytes
    // around it: one pass, whatever the number of edits.
    std::vector<ByteEdit> edits;
    edits.reserve(size_t(edited.size()));
    for (auto e = edited.constBegin(); e != edited.constEnd(); ++e) {
        const qint64 begin = data->attributes[e.key()].value;
        const char quote = source[begin - 1];
        edits.push_back({begin, source.indexOf(quote, begin), escapeAttribute(e.value(), quote)});
    }
    sortEdits(edits);
    QByteArray out;
    out.reserve(source.size() + qsizetype(edits.size()) * 16);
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
