// The real window under an X server while jobs run: forty stems opened show
// their count advancing before the table appears, and CANCEL pressed during
// an apply leaves nothing behind.
#include "app/Window.h"
#include "app/Main.h"
#include "app/Table.h"
#include "app/Widgets.h"
#include "AppKit.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace trimly;

TEST(BusyWindow, ShowsTheCountAdvancingThenTheTableAndCancelsAnApply)
{
    testkit::Scratch s;
    const QString stems = appkit::manyStems(s, "Stems", 40, 12);
    Model m;
    Window w(m, true);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    Main& v = *w.main();

    // What the window shows at each report, as it is painted.
    QStringList counts;
    bool tableBefore = false;
    QObject::connect(&m, &Model::progressed, [&] {
        if (!v.busyCover()->isVisible())
            return;
        tableBefore = tableBefore || v.table()->isVisible();
        if (counts.isEmpty() || counts.back() != v.progressText()->text())
            counts << v.progressText()->text();
    });
    m.load(stems);
    ASSERT_TRUE(appkit::settle(m, 60000));
    ASSERT_EQ(m.rows.size(), 40u);
    EXPECT_FALSE(tableBefore);
    EXPECT_TRUE(v.table()->isVisible());
    EXPECT_FALSE(v.busyCover()->isVisible());
    ASSERT_GE(counts.size(), 2) << counts.join(" | ").toStdString();
    EXPECT_EQ(counts.back(), "Measured: 40 of 40");
    EXPECT_TRUE(counts.front().startsWith("Measured: ")) << counts.front().toStdString();
    EXPECT_NE(counts.front(), counts.back());

    // APPLY, then CANCEL on the cover: no new folder and no staging.
    QTest::mouseClick(v.applyButton(), Qt::LeftButton);
    ASSERT_TRUE(m.busy);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.cancelButton()->isVisible(); }));
    QTest::mouseClick(v.cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(appkit::settle(m, 60000));
    EXPECT_EQ(v.messageText(), "Cancelled.");
    EXPECT_FALSE(m.output);
    EXPECT_EQ(QDir(s.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Stems"});
    EXPECT_TRUE(v.applyButton()->isEnabled());
    EXPECT_EQ(m.rows.size(), 40u);
}
