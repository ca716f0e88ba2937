#include "Engine.h"
#include "TestKit.h"

#include <QDir>
#include <cmath>
#include <limits>
#include <gtest/gtest.h>

using namespace trimly;

TEST(Decibels, FloorsAtMinus144)
{
    EXPECT_EQ(decibels(0), -144);
    EXPECT_EQ(decibels(-1), -144);
    EXPECT_EQ(decibels(1), 0);
    EXPECT_NEAR(decibels(0.5), -6.0206, 1e-4);
    EXPECT_NEAR(linear(-6.0206), 0.5, 1e-5);
}

TEST(GainRule, FollowsTheLimitsInOrder)
{
    struct Case {
        const char* what;
        double P, g, T, M;
        std::optional<double> C, F;
        double k, fresh;
        bool limited;
    };
    const double M2 = 2;
    const Case cases[] = {
        {"full scale hits the maximum", 1.0, 1, -12, M2, {}, {}, 0.5, 2, true},
        {"half scale fits", 0.5, 1, -12, M2, {}, {}, 0.50237728630191592, 1.9905358527674865, false},
        {"fader above the maximum keeps the clip", 0.5, 3, -12, M2, {}, {}, 1, 3, true},
        {"fader at the maximum keeps the clip", 0.5, 2, -12, M2, {}, {}, 1, 2, true},
        {"a cut that lowers the fader is free", 0.01, 1, -12, M2, {}, {}, 25.118864315095795, 0.039810717055349734, false},
        {"clip ceiling", 0.01, 1, -12, M2, 4.0, {}, 4, 0.25, true},
        {"clip ceiling below unity keeps unity", 0.01, 1, -12, M2, 0.5, {}, 1, 1, true},
        {"fader floor", 0.01, 1, -12, M2, {}, 0.1, 10, 0.1, true},
        {"fader floor above the fader keeps unity", 0.01, 0.05, -12, M2, {}, 0.1, 1, 0.05, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Row row;
        gainRule(row, c.P, c.g, c.T, c.M, c.C, c.F);
        EXPECT_NEAR(row.k, c.k, 1e-12 * c.k);
        EXPECT_NEAR(row.fresh, c.fresh, 1e-12 * c.fresh);
        EXPECT_EQ(row.limited, c.limited);
        EXPECT_EQ(row.old, c.g);
        EXPECT_DOUBLE_EQ(row.peak, decibels(c.P));
    }
}

TEST(GainRule, ToleratesHalfTheToleranceAboveTheMaximum)
{
    const double M = 2;
    const double fader = M + gainTolerance / 2;   // g / k lands here
    Row row;
    gainRule(row, linear(-12) * fader, 1, -12, M);
    EXPECT_FALSE(row.limited);
    EXPECT_NEAR(row.fresh, fader, 1e-12);
}

TEST(Adjusted, NeedsMoreThanAThousandthOfADecibel)
{
    std::vector<Row> rows(4);
    rows[0].k = 1.0001;   // 0.00087 dB
    rows[1].k = 1.0002;   // 0.0017 dB
    rows[2].k = 1 / 1.0002;
    rows[3].k = 0.5;
    rows[3].skip = QStringLiteral("skipped");
    EXPECT_FALSE(isAdjusted(rows[0]));
    EXPECT_TRUE(isAdjusted(rows[1]));
    EXPECT_TRUE(isAdjusted(rows[2]));
    EXPECT_FALSE(isAdjusted(rows[3]));
    const auto adjusted = adjustedRows(rows);
    ASSERT_EQ(adjusted.size(), 2u);
    EXPECT_EQ(adjusted[0].id, rows[1].id);
    EXPECT_EQ(adjusted[1].id, rows[2].id);
}

TEST(OutputPath, NamesTheCopyBesideTheInput)
{
    testkit::Scratch s;
    const QString song = s.file("Song.song", "x");
    EXPECT_EQ(outputPath(song, -12), s.path("Song - Trimly -12.song"));
    s.file("Song - Trimly -12.song", "x");
    EXPECT_EQ(outputPath(song, -12), s.path("Song - Trimly -12 (2).song"));
    s.folder("Song - Trimly -12 (2).song");   // a directory takes the name as well
    EXPECT_EQ(outputPath(song, -12), s.path("Song - Trimly -12 (3).song"));

    const QString stems = s.folder("My.Stems");
    EXPECT_EQ(outputPath(stems, -6), s.path("My.Stems - Trimly -6"));
    EXPECT_EQ(outputPath(stems + "/", -6), s.path("My.Stems - Trimly -6"));
    EXPECT_EQ(outputPath(s.path("Mix.RPP"), -7.25), s.path("Mix - Trimly -7.25.RPP"));
    EXPECT_EQ(outputPath(s.path("Mix.rpp"), -7.123456789), s.path("Mix - Trimly -7.12346.rpp"));
    EXPECT_EQ(outputPath(s.path("noext"), -18), s.path("noext - Trimly -18"));
}

TEST(GainRule, SkipsLevelsThatGiveNoUsableGain)
{
    // Values a project or a float file can hold: "nan" and "inf" read as
    // numbers, a denormal peak whose gain overflows a float, a volume of
    // 1e-320 whose gain overflows a double. None may reach a written file.
    struct Case { const char* what; double peak, fader; QString skip; };
    const QString nan = "a level in the project or its audio is not a number, left untouched";
    const QString silent = "no audio or silent, left untouched";
    const Case cases[] = {
        {"fader nan", 0.5, std::nan(""), nan},
        {"fader inf", 0.5, HUGE_VAL, nan},
        {"peak inf", HUGE_VAL, 1, nan},
        {"peak nan", std::nan(""), 1, nan},
        {"denormal float peak", 1e-44, 1, silent},
        {"volume 1e-320", 0.5 * 1e-320, 1, silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Row row;
        gainRule(row, c.peak, c.fader, -12, 2);
        EXPECT_EQ(row.skip, c.skip);
        EXPECT_EQ(row.k, 1);
        EXPECT_EQ(row.fresh, 1);
        EXPECT_FALSE(isAdjusted(row));
    }
    Row fine;
    gainRule(fine, 1e-30, 1, -12, 1e40);   // tiny but usable: a large, finite gain
    EXPECT_FALSE(fine.skip);
    EXPECT_TRUE(std::isfinite(float(fine.k)));
    // The largest gain is the largest float, which gain copies apply.
    const double largest = std::numeric_limits<float>::max();
    Row top, over;
    gainRule(top, linear(-12) / largest * 1.000001, 1, -12, 1e40);
    gainRule(over, linear(-12) / largest * 0.999999, 1, -12, 1e40);
    EXPECT_FALSE(top.skip);
    EXPECT_LE(top.k, largest);
    EXPECT_EQ(over.skip, silent);
}
