// project.xml as a tree of elements laid over the document's own bytes.
//
// The parser (pugixml) reads the document; the tree keeps what the handler
// walks (element names, child elements in order, attributes by name) and where
// each attribute value lies in the original bytes. Writing the document back
// replaces only the values that were set, from the end towards the start, so
// declarations, comments, CDATA, entities, character references, white space,
// attribute order and quote styles stay byte for byte.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace trimly::dawproject {

struct XmlAttribute {
    QString name;
    QString value;         // as the parser decoded it (entities and character references resolved)
    qint64 begin = 0;      // the raw value in the source bytes, between its quotes
    qint64 end = 0;
    char quote = '"';
    bool edited = false;   // `value` was set and replaces the raw bytes when written
};

// Elements are numbered in document order (depth first, parents before their
// children): everything below element i is the range (i, end).
struct XmlElement {
    QString name;
    std::vector<XmlAttribute> attributes;   // in document order
    std::vector<int> kids;                  // child elements, in order
    int parent = -1;
    int end = 0;
};

class Xml {
public:
    // Parses UTF-8 XML (a byte-order mark is allowed). A document that does
    // not parse raises EngineError with the parser's message and the line and
    // column where it stopped. A document without elements has no root.
    static Xml parse(const QByteArray& bytes);

    std::optional<int> root() const;
    int size() const { return int(elements.size()); }
    const XmlElement& operator[](int element) const { return elements[size_t(element)]; }

    // The value of the element's first attribute of that name.
    std::optional<QString> attribute(int element, QStringView name) const;

    // The element's first child element of that name.
    std::optional<int> firstChild(int element, QStringView name) const;

    // Every element below `element` (not itself) named `name`, in document order.
    std::vector<int> descendants(int element, QStringView name) const;

    // Sets the value of the element's first attribute of that name; false when
    // it has none (no attribute is ever added).
    bool set(int element, QStringView name, const QString& value);

    // The source bytes with every value that was set written in place,
    // escaped for its quote style.
    QByteArray bytes() const;

private:
    QByteArray source;
    std::vector<XmlElement> elements;
};

// `value` as the text of an attribute value between `quote` characters:
// "&", "<", the quote and the white space that attribute-value normalisation
// would change are escaped.
QByteArray escapeAttribute(const QString& value, char quote);

} // namespace trimly::dawproject
