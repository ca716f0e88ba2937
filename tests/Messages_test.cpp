#include "Engine.h"

#include <functional>
#include <optional>
#include <vector>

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

TEST(EngineErrors, WhatTheLibraryRaisesLeavesAsTheEnginesOwnError)
{
    struct Case { const char* what; std::function<int()> job; QString message; bool internal; };
    const Case cases[] = {
        {"no memory", [] { throw std::bad_alloc(); return 0; }, "There is not enough memory for this project.", false},
        {"too long", [] { std::vector<double>().reserve(size_t(-1)); return 0; },
         "There is not enough memory for this project.", false},
        {"a library fault", [] { return int(std::optional<int>().value()); },
         "Z Trimly failed inside (bad optional access). Your project is unchanged.", true},
        {"its own error", [] { throw EngineError("File not found."); return 0; }, "File not found.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            asEngineError(c.job);
            ADD_FAILURE() << "nothing raised";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.errorDescription(), c.message);
            EXPECT_EQ(dynamic_cast<const InternalError*>(&e) != nullptr, c.internal);
        }
    }
    EXPECT_EQ(asEngineError([] { return 7; }), 7);
}
