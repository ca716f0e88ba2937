// Fuzzes the markup helpers, the number reader, the literal element search
// and the Studio One patterns on arbitrary text.
#include "formats/studio/Studio.h"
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
    using studio::scaleEventLevel;
    (void)attributeValue(text, QStringLiteral("Value"));
    const QString tag = setAttribute(text.isEmpty() ? QStringLiteral("<a>") : text, QStringLiteral("Value"), 0.25);
    if (!text.isEmpty() && attributeValue(tag, QStringLiteral("Value")) != QStringLiteral("0.25") &&
        !text.contains(QLatin1Char('"')))
        __builtin_trap();
    (void)xmlUnescape(text);
    if (const auto n = parseNumber(text); n && std::isfinite(*n) && parseNumber(formatG(*n, 17)) != *n)
        __builtin_trap();
    // The literal element search finds exactly what its pattern finds, for
    // a short name and for the two the Live analysis splits sets with.
    static const std::pair<QLatin1StringView, Pattern> elements[] = {
        {QLatin1StringView("a"), compilePattern(QStringLiteral("<a\\b[^>]*>.*?</a>"))},
        {QLatin1StringView("AudioTrack"), compilePattern(QStringLiteral("<AudioTrack\\b[^>]*>.*?</AudioTrack>"))},
        {QLatin1StringView("AudioClip"), compilePattern(QStringLiteral("<AudioClip\\b[^>]*>.*?</AudioClip>"))},
    };
    for (const auto& [name, pattern] : elements) {
        const auto expected = allMatches(pattern, text);
        const auto found = elementMatches(text, name);
        if (found.size() != expected.size())
            __builtin_trap();
        for (size_t i = 0; i < found.size(); ++i)
            if (!(found[i] == expected[i][0]))
                __builtin_trap();
    }
    // The Studio One patterns, over the text as song, mixer and pool.
    const studio::Patterns& p = studio::patterns();
    for (const Pattern* pattern : {&p.track, &p.event, &p.volumeCurve, &p.channel, &p.clip, &p.region})
        for (const Range& r : allRanges(*pattern, text))
            (void)scaleEventLevel(textOf(text, r), 0.5);
    (void)studio::mixerChannels(text);
    return 0;
}
