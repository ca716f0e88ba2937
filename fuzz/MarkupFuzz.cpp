// Fuzzes the markup helpers and the number reader on arbitrary text.
#include "text/Numbers.h"
#include "text/Patterns.h"

#include <QByteArray>
#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    using namespace trimly;
    (void)attributeValue(text, QStringLiteral("Value"));
    const QString tag = setAttribute(text.isEmpty() ? QStringLiteral("<a>") : text, QStringLiteral("Value"), 0.25);
    if (!text.isEmpty() && attributeValue(tag, QStringLiteral("Value")) != QStringLiteral("0.25") &&
        !text.contains(QLatin1Char('"')))
        __builtin_trap();
    (void)xmlUnescape(text);
    if (const auto n = parseNumber(text); n && std::isfinite(*n) && parseNumber(formatG(*n, 17)) != *n)
        __builtin_trap();
    // The literal element search finds exactly what its pattern finds.
    static const Pattern element = compilePattern(QStringLiteral("<a\\b[^>]*>.*?</a>"));
    const auto expected = allMatches(element, text);
    const auto found = elementMatches(text, QLatin1StringView("a"));
    if (found.size() != expected.size())
        __builtin_trap();
    for (size_t i = 0; i < found.size(); ++i)
        if (!(found[i][0] == expected[i][0]))
            __builtin_trap();
    return 0;
}
