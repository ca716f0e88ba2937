// Runs with Turkish as the first preferred language.
#include "app/Delegate.h"
#include "app/Guide.h"
#include "app/Main.h"
#include "Kinds.h"
#include "app/Table.h"
#include "app/Widgets.h"
#include "AppKit.h"

#include <gtest/gtest.h>

using namespace trimly;

TEST(Turkish, WindowTextsFollowTheLanguage)
{
    Model m;
    Window w(m, true);
    Main& v = *w.main();
    EXPECT_EQ(v.projectName()->text(), "Henüz proje seçilmedi");
    EXPECT_EQ(v.openButton()->text(), "PROJE SEÇ");
    EXPECT_EQ(v.guideButton()->text(), "DAW REHBERİ");
    EXPECT_EQ(v.applyButton()->text(), "UYGULA");
    EXPECT_EQ(filterLabel(Filter::skipped), "ATLANAN");
    EXPECT_EQ(kindTitle(Kind::folder), "SES KLASÖRÜ");
    const auto items = guideItems();
    EXPECT_EQ(items[7].first, "Eski Cubase, Reason, Luna, DP, diğerleri");
    EXPECT_EQ(items[1].second, ".rpp dosyasını seç.");
    m.output = "/p/Song - Trimly -12.rpp";
    m.kindNow = Kind::reaper;
    m.count = 3;
    m.changed();
    EXPECT_EQ(v.revealButton()->text(), "KLASÖRDE GÖSTER");
    EXPECT_EQ(v.openOutputButton()->text(), "PROJEYİ AÇ");
    EXPECT_EQ(v.messageText(), "✓ 3 kanal ayarlandı\nYeni kopya: Song - Trimly -12.rpp");
}
