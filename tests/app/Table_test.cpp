#include "app/Window.h"
#include "app/Main.h"
#include "app/Style.h"
#include "app/FilterTile.h"
#include "app/Table.h"
#include "AppKit.h"

#include <QAbstractItemModel>
#include <QListView>
#include <gtest/gtest.h>

using namespace trimly;

TEST(TableText, ShowsOneDecimalAndNeverANegativeZero)
{
    struct Case { double db; const char* level; const char* gain; };
    const Case cases[] = {
        {0, "0.0", "0.0 dB"}, {-0.04, "0.0", "0.0 dB"}, {0.049, "0.0", "0.0 dB"}, {-0.05, "-0.1", "-0.1 dB"},
        {6.02, "6.0", "+6.0 dB"}, {-12.34, "-12.3", "-12.3 dB"}, {decibels(0), "-144.0", "-144.0 dB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(levelText(c.db), c.level) << c.db;
        EXPECT_EQ(gainText(c.db), c.gain) << c.db;
    }
}

TEST(FilterTiles, CountEveryRowWhateverTheFilter)
{
    Model m;
    m.rows = {appkit::row("a", 0.5), appkit::row("b", 0.5), appkit::row("c", 0.5, true),
              appkit::row("d", 1, true, QString("why")), appkit::row("e", 1, false, QString("why"))};
    m.filter = Filter::skipped;
    const int expected[4] = {5, 2, 2, 2};
    const Filter order[4] = {Filter::all, Filter::ready, Filter::limit, Filter::skipped};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(FilterTile(m, order[i]).count(), expected[i]);
    EXPECT_EQ(rowState(m.rows[3]), Filter::skipped);   // skipped and limited shows SKIPPED
    FilterTile ready(m, Filter::ready);
    ready.click();
    EXPECT_EQ(m.filter, Filter::ready);
}

TEST(ChannelTable, ListsTheFilteredRowsWithTheZebraStartingOver)
{
    Model m;
    for (int i = 0; i < 40; ++i)
        m.rows.push_back(appkit::row(QString("Row %1").arg(i), 0.5, i % 3 == 0));
    ChannelTable table(m, true);
    table.refresh();
    QAbstractItemModel* list = table.list()->model();
    EXPECT_EQ(list->rowCount(), 40);
    m.filter = Filter::limit;
    table.refresh();
    ASSERT_EQ(list->rowCount(), 14);
    EXPECT_EQ(list->index(0, 0).data(Qt::ToolTipRole).toString(), "Row 0");
    EXPECT_EQ(list->index(1, 0).data(Qt::ToolTipRole).toString(), "Row 3");
}

TEST(ChannelTable, SaysWhenARowsVolumeAutomationMoves)
{
    Model m;
    m.rows = {appkit::row("Lead", 0.5), appkit::row("Bass", 0.5)};
    m.rows[0].followed = true;
    ChannelTable table(m, true);
    table.refresh();
    QAbstractItemModel* list = table.list()->model();
    EXPECT_EQ(list->index(0, 0).data(Qt::ToolTipRole).toString(),
              "Lead\nits volume automation moves opposite to the clip gain");
    EXPECT_EQ(list->index(1, 0).data(Qt::ToolTipRole).toString(), "Bass");
    EXPECT_TRUE(rowSummary(m.rows[0]).endsWith(", READY, its volume automation moves opposite to the clip gain"))
        << rowSummary(m.rows[0]).toStdString();
    EXPECT_FALSE(rowSummary(m.rows[1]).contains("automation"));
}

TEST(ChannelTable, DrawsAtMostNineRowsInASnapshot)
{
    Model m;
    for (int i = 0; i < 30; ++i)
        m.rows.push_back(appkit::row(QString("Channel %1").arg(i), 0.5));
    m.path = "/p/Stems";
    m.kindNow = Kind::folder;
    Window w(m, false);
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.resize(960, 1100);   // room for more than nine lines
    w.show();
    m.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.main()->table()->list(), nullptr);   // no scroll area
    const QImage image = w.grab().toImage();
    const QPoint top = w.main()->table()->mapTo(&w, QPoint(8, 32));
    auto inkOnly = [&](int line) {
        for (int y = top.y() + line * rowHeight + 2; y < top.y() + (line + 1) * rowHeight - 2; ++y)
            for (int x = top.x() + 14; x < top.x() + 300; ++x)
                if (image.pixelColor(x, y) != P::ink)
                    return false;
        return true;
    };
    EXPECT_FALSE(inkOnly(0));
    EXPECT_FALSE(inkOnly(8));
    EXPECT_TRUE(inkOnly(9));
    EXPECT_TRUE(inkOnly(10));
}
