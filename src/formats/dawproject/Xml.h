// project.xml as a tree of elements laid over the document's own bytes.
//
// The parser (pugixml) reads the document; the tree keeps what the handler
// walks (element names, child elements in order, attributes by name) and where
// each attribute value lies in the original bytes. Writing the document back
// replaces only the values that were set, from the end towards the start, so
// declarations, comments, CDATA, entities, character references, white space,
// attribute order and quote styles stay byte for byte.
//
// The tree is small and flat: 16 bytes an element and 8 an attribute, which
// point at their names and values in the parser's decoded copy of the text;
// text is made of them only when asked for. The parser's own nodes
// take several times that while it runs, so a document is counted before it
// is parsed and refused when its nodes would not fit in markupBudget.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

namespace trimly::dawproject {

// One attribute as the document has it, for callers that list them all.
struct XmlAttribute {
    QString name;
    QString value;         // as the parser decoded it (entities and character references resolved)
    qint64 begin = 0;      // the raw value in the source bytes, between its quotes
    qint64 end = 0;
    char quote = '"';
};

// The parser's work on a document, counted before it parses: its elements,
// its texts (runs of text other than white space, CDATA sections) and its
// attributes. Counts are upper bounds: markup the parser refuses may count
// more than it would have made.
struct MarkupCount {
    qint64 elements = 0;
    qint64 texts = 0;
    qint64 attributes = 0;
    // Bytes the parser's nodes and the tree take for these, at most.
    qint64 bytes() const;
};
MarkupCount countMarkup(QByteArrayView text);

// The most the parser's nodes and the tree may take for one document (512 MiB):
// about six million elements, fewer with many attributes. Real projects stay
// far below; a document of tiny elements is refused before it is parsed.
constexpr qint64 markupBudget = qint64(512) << 20;

class Xml {
public:
    // Parses UTF-8 XML (a byte-order mark is allowed). A document that does
    // not parse raises EngineError with the parser's message and the line and
    // column where it stopped, one whose markup passes markupBudget raises
    // tooLargeMessage(). A document without elements has no root.
    static Xml parse(const QByteArray& bytes);

    // Elements are numbered in document order (depth first, parents before
    // their children): everything below element i is the range (i, end(i)).
    std::optional<int> root() const;
    int size() const { return data ? int(data->elements.size()) : 0; }
    QString name(int element) const;
    // Whether the element has this name (UTF-8).
    bool named(int element, QByteArrayView name) const;
    int parent(int element) const { return at(element).parent; }
    int end(int element) const { return at(element).end; }

    // The element's child elements, in order.
    std::vector<int> kids(int element) const;

    // The value of the element's first attribute of that name.
    std::optional<QString> attribute(int element, QByteArrayView name) const;

    // The element's attributes in document order; values as set, if set.
    int attributeCount(int element) const;
    XmlAttribute attributeAt(int element, int index) const;

    // The element's first child element of that name.
    std::optional<int> firstChild(int element, QByteArrayView name) const;

    // Every element below `element` (not itself) named `name`, in document order.
    std::vector<int> descendants(int element, QByteArrayView name) const;

    // Sets the value of the element's first attribute of that name; false when
    // it has none (no attribute is ever added). A copy of the tree shares the
    // document and keeps its own values.
    bool set(int element, QByteArrayView name, const QString& value);

    // The source bytes with every value that was set written in place,
    // escaped for its quote style.
    QByteArray bytes() const;

private:
    // Names and values are offsets into `decoded`, where the parser left
    // each decoded in place, ending in a NUL; a raw value starts at the same
    // offset in `source`.
    struct Element {
        quint32 name = 0;
        qint32 parent = -1;
        qint32 end = 0;
        quint32 attributes = 0;   // its first attribute; the next element's first ends its run
    };
    struct Attribute {
        quint32 name = 0;
        quint32 value = 0;
    };
    // The document as parsed, shared by copies of the tree.
    struct Document {
        QByteArray source;
        QByteArray decoded;
        std::vector<Element> elements;
        std::vector<Attribute> attributes;
    };

    const Element& at(int element) const { return data->elements[size_t(element)]; }
    // The element's attributes, [first, last).
    std::pair<quint32, quint32> attributeRun(int element) const;
    // The element's first attribute of that name, or -1.
    qint64 find(int element, QByteArrayView name) const;
    bool equal(quint32 offset, QByteArrayView name) const;
    QString textAt(quint32 offset) const;
    QString valueOf(quint32 attribute) const;

    std::shared_ptr<const Document> data;
    QHash<quint32, QString> edited;   // values set, by attribute
};

// `value` as the text of an attribute value between `quote` characters:
// "&", "<", the quote and the white space that attribute-value normalisation
// would change are escaped.
QByteArray escapeAttribute(const QString& value, char quote);

} // namespace trimly::dawproject
