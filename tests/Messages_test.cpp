#include "Engine.h"

#include <gtest/gtest.h>

using namespace trimly;

TEST(Pick, DecidesByTheFirstPreferredLanguageOnly)
{
    struct Case { QStringList languages; bool turkish; };
    const Case cases[] = {
        {{}, false},
        {{"tr-TR"}, true},
        {{"tr"}, true},
        {{"en-TR"}, false},
        {{"de-DE"}, false},
        {{"de-DE", "tr-TR"}, false},
        {{"C"}, false},
        {{"TR"}, false},   // the prefix test is case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languages.join(',').toStdString());
        EXPECT_EQ(pickFrom(c.languages, "yes", "evet"), c.turkish ? "evet" : "yes");
    }
}

TEST(Pick, SharedSkipMessagesAreEnglishUnderAnEnglishEnvironment)
{
    EXPECT_EQ(audioMissingMessage(), "audio file missing or unreadable, left untouched");
    EXPECT_EQ(silentMessage(), "no audio or silent, left untouched");
    EXPECT_EQ(volumeAutomationMessage(), "has volume automation, left untouched");
    EXPECT_EQ(faderDownMessage(), "fader fully down, left untouched");
    EXPECT_EQ(&silentMessage(), &silentMessage());   // built once
}

TEST(RowRecord, StartsUntouched)
{
    const Row a, b;
    EXPECT_EQ(a.k, 1);
    EXPECT_EQ(a.old, 1);
    EXPECT_EQ(a.fresh, 1);
    EXPECT_EQ(a.peak, 0);
    EXPECT_FALSE(a.limited);
    EXPECT_FALSE(a.skip);
    EXPECT_EQ(a.range, Range{});
    EXPECT_NE(a.id, b.id);
}
