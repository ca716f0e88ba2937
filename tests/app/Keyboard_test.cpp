// The window without a mouse: Tab order, focus rings, Space and Return, the
// open menu and its shortcuts, the table's scroll keys, Escape on the guide;
// and what a screen reader is told about each control.
#include "app/Window.h"
#include "app/Guide.h"
#include "app/Main.h"
#include "app/Style.h"
#include "app/FilterTile.h"
#include "app/Table.h"
#include "app/Widgets.h"
#include "AppKit.h"

#include <QLineEdit>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace trimly;

namespace {

// A window shown and active on the offscreen screen, so that keys travel as
// they do on a desktop: forty rows of a folder that is not there (only a new
// target would start an analysis).
struct Shown {
    Model m;
    Window w{m, true};
    Main& v = *w.main();
    std::vector<Choice> asked;   // what the open panel was asked for

    Shown()
    {
        for (int i = 0; i < 40; ++i)
            m.rows.push_back(appkit::row(QString("Row %1").arg(i), 0.5, i % 3 == 0, i == 5 ? std::optional<QString>("why") : std::nullopt));
        m.path = "/p/Stems";
        m.kindNow = Kind::folder;
        m.chooser = [this](Choice what) {
            asked.push_back(what);
            return std::nullopt;
        };
        w.resize(960, 720);
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        m.changed();
        QCoreApplication::processEvents();
    }
};

QWidget* focused()
{
    return QApplication::focusWidget();
}

// A key as the user presses it: to the popup that is open, else to the widget with the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* to = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : focused();
    if (!to)
        to = QApplication::activeWindow();
    ASSERT_NE(to, nullptr);
    QTest::keyClick(to, key, modifiers);
    QCoreApplication::processEvents();
}

void tabTo(QWidget* target)
{
    for (int i = 0; i < 30 && focused() != target; ++i)
        press(Qt::Key_Tab);
    ASSERT_EQ(focused(), target);
}

} // namespace

TEST(Keyboard, TabVisitsEveryControlInOrderAndRingsTheFocusedOne)
{
    Shown s;
    const QList<Pill*> faders = s.v.faderMaxBox()->findChildren<Pill*>();
    ASSERT_EQ(faders.size(), 2);
    const std::vector<QWidget*> order = {
        s.v.measureButton(), s.v.targetButton(0), s.v.targetButton(1), s.v.targetButton(2), s.v.customTarget(), faders[0], faders[1],
        s.v.guideButton(), s.v.openButton(), s.v.tile(0), s.v.tile(1), s.v.tile(2), s.v.tile(3), s.v.table()->list(),
        s.v.planButton(), s.v.applyButton(),
    };
    // The window opens with the focus on the first control but no ring
    // anywhere: that focus is not the keyboard's.
    ASSERT_EQ(focused(), order.front());
    EXPECT_FALSE(showsFocus(*order.front()));
    const QImage before = s.w.grab().toImage();
    std::vector<QWidget*> visited{focused()};
    for (size_t i = 1; i < order.size(); ++i) {
        press(Qt::Key_Tab);
        visited.push_back(focused());
        EXPECT_TRUE(showsFocus(*focused()));
    }
    EXPECT_EQ(visited, order);
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), order.front());   // round again
    press(Qt::Key_Backtab);
    EXPECT_EQ(focused(), order.back());

    // A ring on the focused control, and only there.
    for (QWidget* control : {static_cast<QWidget*>(s.v.targetButton(1)), static_cast<QWidget*>(s.v.tile(2))}) {
        tabTo(control);
        const QRect at(control->mapTo(&s.w, QPoint(0, 0)), control->size());
        const QImage ringed = s.w.grab().toImage();
        EXPECT_NE(ringed.copy(at), before.copy(at));
        EXPECT_EQ(ringed.copy(0, 0, at.left(), s.w.height()), before.copy(0, 0, at.left(), s.w.height()));
    }
}

TEST(Keyboard, SpaceAndReturnPressButtonsAndTiles)
{
    Shown s;
    tabTo(s.v.tile(3));
    press(Qt::Key_Enter);
    EXPECT_EQ(s.m.filter, Filter::skipped);
    EXPECT_TRUE(s.v.tile(3)->isChecked());
    press(Qt::Key_Return);   // the current tile stays chosen
    EXPECT_EQ(s.m.filter, Filter::skipped);
    EXPECT_TRUE(s.v.tile(3)->isChecked());
    tabTo(s.v.tile(0));
    press(Qt::Key_Space);
    EXPECT_EQ(s.m.filter, Filter::all);
    EXPECT_FALSE(s.v.tile(3)->isChecked());

    // DAW GUIDE opens the panel; Escape closes it and the focus comes back.
    tabTo(s.v.guideButton());
    press(Qt::Key_Return);
    ASSERT_TRUE(s.m.guide);
    EXPECT_EQ(QApplication::activePopupWidget(), s.v.guidePanel());
    press(Qt::Key_Escape);
    EXPECT_FALSE(s.m.guide);
    EXPECT_FALSE(s.v.guidePanel()->isVisible());
    EXPECT_EQ(focused(), s.v.guideButton());

    // Last, as a new target analyses the folder again (and finds it gone).
    tabTo(s.v.targetButton(0));
    press(Qt::Key_Space);
    EXPECT_EQ(s.m.target, -18);
    ASSERT_TRUE(appkit::settle(s.m));
    tabTo(s.v.targetButton(2));
    press(Qt::Key_Return);
    EXPECT_EQ(s.m.target, -6);
    ASSERT_TRUE(appkit::settle(s.m));
}

TEST(Keyboard, OpenProjectOffersAFileOrAFolderFromTheMenuOrItsShortcuts)
{
    Shown s;
    tabTo(s.v.openButton());
    press(Qt::Key_Space);
    QMenu* menu = s.v.openMenu();
    ASSERT_EQ(QApplication::activePopupWidget(), menu);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Project file…");
    EXPECT_EQ(menu->actions()[1]->text(), "Folder of tracks…");
    EXPECT_EQ(menu->actions()[0]->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(menu->actions()[1]->shortcut(), QKeySequence("Ctrl+Shift+O"));
    EXPECT_EQ(menu->activeAction(), menu->actions()[0]);   // Return takes the first at once
    // Below the button, inside the window's width.
    EXPECT_GE(menu->geometry().top(), s.v.openButton()->mapToGlobal(QPoint(0, s.v.openButton()->height())).y());
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(s.asked, std::vector<Choice>{Choice::folder});

    // The shortcuts work wherever the focus is, the table included.
    tabTo(s.v.table()->list());
    press(Qt::Key_O, Qt::ControlModifier);
    press(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(s.asked, (std::vector<Choice>{Choice::folder, Choice::project, Choice::folder}));

    // Escape closes the menu without asking.
    tabTo(s.v.openButton());
    press(Qt::Key_Return);
    ASSERT_TRUE(menu->isVisible());
    press(Qt::Key_Escape);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(s.asked.size(), 3u);
}

TEST(Keyboard, ScrollsTheTableFromItAndFromTheOtherControls)
{
    Shown s;
    QScrollBar* bar = s.v.table()->list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    tabTo(s.v.table()->list());
    struct Step { Qt::Key key; int expected; };
    const int page = bar->pageStep();
    const Step steps[] = {
        {Qt::Key_Down, rowHeight}, {Qt::Key_Down, 2 * rowHeight}, {Qt::Key_Up, rowHeight},
        {Qt::Key_PageDown, rowHeight + page}, {Qt::Key_PageUp, rowHeight}, {Qt::Key_End, bar->maximum()}, {Qt::Key_Home, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
        press(step.key);
        EXPECT_EQ(bar->value(), step.expected);
        EXPECT_EQ(focused(), s.v.table()->list());
    }
    // The page keys reach the table from a button too; the arrows do not.
    tabTo(s.v.applyButton());
    press(Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), page);
    press(Qt::Key_Down);
    EXPECT_EQ(bar->value(), page);
    press(Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(Accessibility, EveryControlHasANameAndATooltip)
{
    Shown s;
    s.m.output = "/p/Stems - Trimly -12";   // the result buttons as well
    s.m.changed();
    const QList<QAbstractButton*> buttons = s.w.findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 19);
    QStringList names;
    for (QAbstractButton* button : buttons) {
        const QString name = QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(name.isEmpty());
        EXPECT_FALSE(button->toolTip().isEmpty());
        EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0);
        names << name;
    }
    for (const char* name : {"TARGET PEAK -18 dB", "FADER MAX +12 dB", "AUTOMATION FOLLOW", "AUTOMATION SKIP", "DAW GUIDE", "OPEN PROJECT", "APPLY",
                             "SHOW IN FOLDER", "OPEN FOLDER", "TOTAL CHANNELS: 40", "READY: 25", "SKIPPED: 1",
                             "Measure Sample peak (dBFS)", "CANCEL", "PLAN"})
        EXPECT_TRUE(names.contains(name)) << name;

    QListView* list = s.v.table()->list();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Name), "Channels");
    EXPECT_FALSE(list->toolTip().isEmpty());
    EXPECT_EQ(list->model()->index(1, 0).data(Qt::AccessibleTextRole).toString(),
              "Row 1: PEAK (dB) -6.0 → -12.0, CLIP GAIN -6.0 dB, FADER (dB) 0.0 → 6.0, READY");
    EXPECT_EQ(list->model()->index(5, 0).data(Qt::AccessibleTextRole).toString(), "Row 5: SKIPPED, why");
    // The texts of the window are read out as they are shown.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(s.v.projectName())->text(QAccessible::Name), "Stems");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(s.v.kindBadge())->text(QAccessible::Name), "AUDIO FOLDER");
}
