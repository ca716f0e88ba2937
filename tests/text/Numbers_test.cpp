/*
 * Pins number reading and writing with tables of fixed cases, then compares reading with strtod_l
 * on 200000 seeded random texts. A refused text shows as an empty optional, so no value has to
 * stand for failure. Both the QString and the byte-view forms of parseNumber are called, and
 * written numbers are compared as exact text.
 */
#include "text/Numbers.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <random>
#include <string>
#include <gtest/gtest.h>

using namespace trimly;

TEST(ParseNumber, AcceptsOnlyAWholeCNumber)
{
    struct Case { QString text; std::optional<double> value; };
    // An empty value means refusal. strtod alone would skip the space in " 1" and stop after the 1
    // in "1e"; here the whole text must be the number.
    const Case cases[] = {
        {"1e3", 1000}, {"-12", -12}, {"+1", 1}, {"-7.5", -7.5}, {".5", 0.5}, {"0x10", 16}, {"0x1p-1", 0.5},
        {" 1", {}}, {"1 ", {}}, {"1,5", {}}, {"", {}}, {"\t1", {}}, {"abc", {}}, {"1e", {}},
        {QString(QChar(0)) + "1", {}}, {QString("1") + QChar(0), {}}, {"1\xC2\xA0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parseNumber(c.text), c.value);
    }
    EXPECT_TRUE(std::isinf(*parseNumber("-INF")));
    EXPECT_TRUE(std::isnan(*parseNumber("nan")));
    EXPECT_TRUE(std::isinf(*parseNumber("Infinity")));
}

TEST(ParseNumber, ReadsDecimalsBitForBitAsTheCLibrary)
{
    // Plain decimals take a quicker road than the C library's reader; both
    // must agree to the last bit (and on refusing), long mantissas, signs,
    // exponents, subnormals and overflow included.
    const char alphabet[] = "0123456789012345678901234567890123456789..eE+-";
    locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    std::mt19937 random(11);
    for (int round = 0; round < 200000; ++round) {
        std::string text;
        const int length = 1 + int(random() % 30);
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % (sizeof alphabet - 1)];
        // Exponents run from -350 to 349, past both ends of a double's range. A round divisible by
        // 21 loses this text to the plain decimal below.
        if (round % 7 == 0)
            text = std::to_string(random()) + "e" + std::to_string(int(random() % 700) - 350);
        if (round % 3 == 0) {   // a plain decimal of up to 17 digits, the point anywhere
            text.clear();
            if (round % 2)
                text.push_back('-');
            const int digits = 1 + int(random() % 17);
            const int point = int(random() % (digits + 1));
            for (int i = 0; i < digits; ++i) {
                // A point drawn as 0 or as digits is never written, so whole numbers occur too and
                // no text made here begins with a point.
                if (i == point && i > 0)
                    text.push_back('.');
                text.push_back(char('0' + random() % 10));
            }
        }
        char* end = nullptr;
        const double expected = strtod_l(text.c_str(), &end, c);
        const auto got = parseNumber(QByteArrayView(text.data(), qsizetype(text.size())));
        if (end != text.c_str() + text.size()) {
            ASSERT_FALSE(got) << text;
        } else {
            ASSERT_TRUE(got) << text;
            // Comparing bits tells -0.0 from 0.0, which == would call equal.
            ASSERT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(expected)) << text;
        }
    }
    freelocale(c);
}

TEST(ParseNumber, TakesNoTextLongerThanANumberIsWritten)
{
    // Two characters and longestNumber - 2 zeros make exactly the longest text accepted; one more
    // zero is refused though the value would still be 1.
    const QByteArray longest = "1." + QByteArray(longestNumber - 2, '0');
    const QByteArray longer = longest + "0";
    EXPECT_EQ(parseNumber(QByteArrayView(longest)), 1.0);
    EXPECT_EQ(parseNumber(QString::fromLatin1(longest)), 1.0);
    EXPECT_EQ(parseNumber(QByteArrayView(longer)), std::nullopt);
    EXPECT_EQ(parseNumber(QString::fromLatin1(longer)), std::nullopt);
}

TEST(FormatNumber, WritesCFormats)
{
    struct Case { double value; int digits; const char* text; };
    const Case cases[] = {
        {1, 15, "1"}, {0.5, 15, "0.5"}, {1.0 / 3, 15, "0.333333333333333"},
        {3.1622776601683795, 15, "3.16227766016838"}, {0.00001, 15, "1e-05"},
        {3.1622776601683795, 14, "3.1622776601684"}, {-12, 6, "-12"}, {-6.5, 6, "-6.5"},
        {-7.123456789, 6, "-7.12346"}, {1e20, 14, "1e+20"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatG(c.value, c.digits), c.text) << c.value;
    EXPECT_EQ(formatFixed("%+7.2f", 6.0), "  +6.00");
    EXPECT_EQ(formatFixed("%.3f", -6.0206), "-6.021");
    // 0.25 is an exact tie in binary, and it goes to the even digit: +0.2, not +0.3.
    EXPECT_EQ(formatFixed("%+.1f", 0.25), "+0.2");
}
