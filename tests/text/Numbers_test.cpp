#include "text/Numbers.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace trimly;

TEST(ParseNumber, AcceptsOnlyAWholeCNumber)
{
    struct Case { QString text; std::optional<double> value; };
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
    EXPECT_EQ(formatFixed("%+.1f", 0.25), "+0.2");
}
