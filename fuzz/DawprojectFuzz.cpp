// Fuzzes the DAWproject XML layer: parse arbitrary bytes, write back
// unchanged, set values that need escaping, write and parse again; the second
// reading must give the same tree with the values that were set.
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

    const QString value = QStringLiteral("a&b<c>\"d'e\tf\r\ng ") + QString::number(size);
    for (int i = 0; i < xml.size(); i += 2)
        if (!xml[i].attributes.empty())
            xml.set(i, xml[i].attributes.front().name, value);
    const Xml again = Xml::parse(xml.bytes());   // throws, and so fails, when the written document does not parse
    if (again.size() != xml.size())
        __builtin_trap();
    for (int i = 0; i < xml.size(); ++i) {
        if (again[i].name != xml[i].name || again[i].kids != xml[i].kids ||
            again[i].attributes.size() != xml[i].attributes.size())
            __builtin_trap();
        for (size_t j = 0; j < xml[i].attributes.size(); ++j)
            if (again[i].attributes[j].name != xml[i].attributes[j].name ||
                again[i].attributes[j].value != xml[i].attributes[j].value)
                __builtin_trap();
    }
    return 0;
}
