// Tracks the user leaves out: skipped rows of their own, left as they were in
// the copy of every kind, and proven so.
#include "Context.h"
#include "Engine.h"
#include "KindsKit.h"
#include "Verify.h"

#include <gtest/gtest.h>

using namespace trimly;

TEST(LeftByChoice, EveryKindLeavesTheChosenTrackAsItWasAndProvesIt)
{
    struct Case { const char* kind; QString (*make)(const testkit::Scratch&); };
    const Case cases[] = {
        {"studio", kinds::studioSong},
        {"reaper", kinds::reaperProjectWithAudio},
        {"ableton", kinds::liveSet},
        {"dawproject", kinds::dawproject},
        {"ardour", kinds::ardourSession},
        {"folder", [](const testkit::Scratch& s) {
             s.folder("Stems");
             kinds::stem(s, "Stems/Kick.wav", 1.0f);
             kinds::stem(s, "Stems/Snare.wav", 0.1f);
             return s.path("Stems");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        testkit::Scratch s;
        const QString project = c.make(s);
        const std::vector<Row> all = analyseProject(project, -12).rows;
        const auto chosen = std::find_if(all.begin(), all.end(), isAdjusted);
        ASSERT_NE(chosen, all.end());
        const int adjustedBefore = int(adjustedRows(all).size());

        Context context;
        context.untouched = std::make_shared<const QSet<QString>>(QSet<QString>{chosen->uid});
        const Plan plan = analyseProject(project, -12, defaultFaderMax, context);
        const Row& left = plan.rows[size_t(chosen - all.begin())];
        EXPECT_EQ(left.skip, "left untouched by choice");
        EXPECT_TRUE(isLeftByChoice(left));
        EXPECT_EQ(left.peak, chosen->peak);   // its level is still shown

        const Applied applied = applyAndVerify(project, -12, defaultFaderMax, context);
        EXPECT_TRUE(applied.faults.empty()) << applied.faults.front().toStdString();
        EXPECT_EQ(applied.count, adjustedBefore - 1);
        // Read back whole, the track is where it was: level and fader.
        for (const Row& now : analyseProject(applied.path, -12).rows)
            if (now.name == chosen->name) {
                EXPECT_NEAR(now.peak, chosen->peak, 0.01);
                EXPECT_NEAR(decibels(now.old), decibels(chosen->old), 0.01);
            }
    }
}
