// Fuzzes the DAWproject XML layer: parse arbitrary bytes, write back
// unchanged, set values that need escaping, write and parse again; the second
// reading must give the same tree with the values that were set. The markup
// counted before a parse must bound what the parse made.
#include "Engine.h"
#include "formats/dawproject/Xml.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

using trimly::EngineError;
using trimly::dawproject::Xml;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Xml xml;
    try {
        xml = Xml::parse(bytes);
    } catch (const EngineError&) {
        return 0;
    }
    if (xml.bytes() != bytes)
        __builtin_trap();
    // The count that bounds the parse before it runs is never below what it made.
    const trimly::dawproject::MarkupCount count = trimly::dawproject::countMarkup(bytes);
    qint64 attributes = 0;
    for (int i = 0; i < xml.size(); ++i)
        attributes += xml.attributeCount(i);
    if (count.elements < xml.size() || count.attributes < attributes)
        __builtin_trap();

    const QString value = QStringLiteral("a&b<c>\"d'e\tf\r\ng ") + QString::number(size);
    for (int i = 0; i < xml.size(); i += 2)
        if (xml.attributeCount(i) > 0)
            xml.set(i, xml.attributeAt(i, 0).name.toUtf8(), value);
    const Xml again = Xml::parse(xml.bytes());   // throws, and so fails, when the written document does not parse
    if (again.size() != xml.size())
        __builtin_trap();
    for (int i = 0; i < xml.size(); ++i) {
        if (again.name(i) != xml.name(i) || again.kids(i) != xml.kids(i) ||
            again.attributeCount(i) != xml.attributeCount(i))
            __builtin_trap();
        for (int j = 0; j < xml.attributeCount(i); ++j) {
            const auto a = again.attributeAt(i, j);
            const auto b = xml.attributeAt(i, j);
            if (a.name != b.name || a.value != b.value)
                __builtin_trap();
        }
    }
    return 0;
}
