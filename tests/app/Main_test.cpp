#include "app/Application.h"
#include "app/Window.h"
#include "app/Guide.h"
#include "app/Main.h"
#include "app/FilterTile.h"
#include "app/Table.h"
#include "app/Widgets.h"
#include "AppKit.h"
#include "Paths.h"

#include <QAction>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QListView>
#include <QMimeData>
#include <QUrl>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace trimly;

namespace {
// Renders the window offscreen, as a snapshot would.
QImage render(QWidget& w)
{
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    QCoreApplication::processEvents();
    return w.grab().toImage();
}
} // namespace

TEST(MainView, ShowsTheEmptyStateFirst)
{
    Model m;
    Window w(m, true);
    render(w);
    Main& v = *w.main();
    EXPECT_EQ(v.projectName()->text(), "No project selected");
    EXPECT_EQ(w.windowTitle(), "Z Trimly");
    EXPECT_TRUE(v.openButton()->isOn());
    EXPECT_TRUE(v.targetButton(1)->isOn());
    EXPECT_FALSE(v.targetButton(0)->isOn());
    EXPECT_TRUE(v.dropZone()->isVisible());
    EXPECT_FALSE(v.tilesRow()->isVisible());
    EXPECT_FALSE(v.applyButton()->isEnabled());
    EXPECT_FALSE(v.faderMaxBox()->isVisible());
    EXPECT_EQ(v.messageText(), "The fader moves opposite to the clip gain, so your balance stays.\n"
                               "Your original project is never changed; a new copy is created.");
    EXPECT_GE(w.minimumSize().width(), 920);
    EXPECT_GE(w.minimumSize().height(), 620);
    w.resize(400, 300);
    EXPECT_GE(w.width(), 920);
    EXPECT_GE(w.height(), 620);
}

TEST(MainView, FollowsTheModelThroughItsStates)
{
    Model m;
    Window w(m, true);
    render(w);
    Main& v = *w.main();

    m.path = "/p/" + QString(300, 'x') + ".rpp";   // a very long name stays on one line
    m.kindNow = Kind::reaper;
    m.rows = {appkit::row("All skipped", 1, false, QString("why"))};
    m.changed();
    QCoreApplication::processEvents();
    EXPECT_FALSE(v.applyButton()->isEnabled());
    EXPECT_FALSE(v.faderMaxBox()->isVisible());
    EXPECT_TRUE(v.tilesRow()->isVisible());
    EXPECT_EQ(v.projectName()->height(), v.projectName()->sizeHint().height());
    EXPECT_LE(v.projectName()->geometry().right(), w.width());

    m.kindNow = Kind::folder;
    m.rows.push_back(appkit::row("Kick", 0.5));
    m.changed();
    QCoreApplication::processEvents();
    EXPECT_TRUE(v.applyButton()->isEnabled());
    EXPECT_TRUE(v.faderMaxBox()->isVisible());
    EXPECT_TRUE(v.messageText().startsWith("New audio copies and a fader list are created"));

    m.busy = true;
    m.changed();
    EXPECT_FALSE(v.applyButton()->isEnabled());
    EXPECT_EQ(v.applyButton()->text(), "WORKING…");

    QString revealed;
    v.desktop.reveal = [&](const QString& p) { revealed = p; };
    m.busy = false;
    m.output = "/p/Stems - Trimly -12";
    m.count = 7;
    m.changed();
    QCoreApplication::processEvents();
    EXPECT_FALSE(v.applyButton()->isVisible());
    EXPECT_TRUE(v.revealButton()->isVisible());
    EXPECT_EQ(v.revealButton()->text(), "SHOW IN FOLDER");
    EXPECT_EQ(v.openOutputButton()->text(), "OPEN FOLDER");
    EXPECT_EQ(v.messageText(), "✓ 7 channels adjusted\nNew copy: Stems - Trimly -12");
    QTest::mouseClick(v.revealButton(), Qt::LeftButton);
    EXPECT_EQ(revealed, "/p/Stems - Trimly -12");
    m.count = 1;
    m.changed();
    EXPECT_EQ(v.messageText(), "✓ 1 channel adjusted\nNew copy: Stems - Trimly -12");
    m.verified = true;
    m.changed();
    EXPECT_EQ(v.messageText(), "✓ 1 channel adjusted · verified\nNew copy: Stems - Trimly -12");

    m.output.reset();
    m.error = "File not found.";
    m.changed();
    EXPECT_EQ(v.messageText(), "File not found.");
    EXPECT_TRUE(v.applyButton()->isVisible());
}

TEST(MainView, ShowsAnErrorOfThreeLinesWholeAtTheLeastWidth)
{
    Model m;
    Window w(m, true);
    w.resize(920, 620);
    render(w);
    ASSERT_EQ(w.width(), 920);
    TextView* line = w.main()->messageLine();
    auto show = [&](const QString& error) {
        m.error = error;
        m.changed();
        return line->lines();
    };
    // Word by word up to the longest message that still fits in three lines.
    const QStringList words = QString("Logic Pro project files are a closed format. Export your tracks as audio files "
                                      "into one folder and choose that folder.").split(' ');
    QString three = words[0];
    for (int i = 1; i < 200; ++i) {
        const QString longer = three + ' ' + words[i % words.size()];
        if (show(longer).join(' ') != longer)
            break;
        three = longer;
    }
    ASSERT_EQ(show(three).size(), 3);

    struct Case { QString error; QString lastLineEnd; };
    const Case cases[] = {{three, three.right(8)}, {three + " And one more sentence.", "…"}};
    const QFontMetricsF font(systemFont(12));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        const QStringList lines = show(c.error);
        QCoreApplication::processEvents();
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines.back().endsWith(c.lastLineEnd)) << lines.back().toStdString();
        // Room for three lines, inside the window; three whole lines of red
        // in it, the first not cut at the top.
        EXPECT_GE(line->height(), std::floor(font.height() + 2 * font.lineSpacing()));
        const QRect area(line->mapTo(&w, QPoint(0, 0)), line->size());
        EXPECT_LE(area.bottom(), w.height() - 20);
        const auto bands = appkit::textBands(w.grab().toImage(), area, P::red);
        ASSERT_EQ(bands.size(), 3u);
        EXPECT_GT(bands.front().top, area.top());
        for (const auto& band : bands)
            EXPECT_GE(band.height, font.ascent() * 0.6);
    }
}

TEST(MainView, KeepsTheFolderNameReadableBesideEveryToolbarControl)
{
    const QString longName = "Live Mix - Final Version With Every Stem Bounced Again 2024";
    struct Case { QString path; QString shown; };
    const Case cases[] = {
        {"/p/stems0", "stems0"},
        {"/p/" + longName, longName},
        {pathFromBytes("/p/Kar\xfd\xfe\xfdm"), "Karýþým"},   // not UTF-8: shown in Windows-1252
    };
    for (int width : {920, 960})
        for (const Case& c : cases) {
            SCOPED_TRACE(QString("%1 at %2").arg(c.shown).arg(width).toStdString());
            Model m;
            Window w(m, true);
            w.resize(width, 720);
            render(w);
            m.path = c.path;
            m.kindNow = Kind::folder;
            m.rows = {appkit::row("Kick", 0.5)};
            m.changed();
            QCoreApplication::processEvents();
            Main& v = *w.main();
            ASSERT_EQ(w.width(), width);
            EXPECT_EQ(w.windowTitle(), c.shown + " — Z Trimly");
            EXPECT_EQ(appkit::toolbarFault(v), "");

            TextView* name = v.projectName();
            EXPECT_EQ(name->text(), c.shown);
            EXPECT_GE(name->width(), std::min(160, name->sizeHint().width()));
            const QString visible = name->lines().value(0);
            if (c.shown != longName) {
                EXPECT_EQ(visible, c.shown);
                continue;
            }
            // Shortened in the middle: both ends stay.
            EXPECT_GE(name->width(), 160);
            EXPECT_TRUE(visible.contains("…")) << visible.toStdString();
            EXPECT_TRUE(visible.startsWith("Live")) << visible.toStdString();
            EXPECT_TRUE(visible.endsWith("2024")) << visible.toStdString();
        }
}

TEST(MainView, LeavesOutTheSubtitleRatherThanCutItOnANarrowScreen)
{
    // 800 logical pixels: a 2x scale on a screen 1600 wide; 910: 1.5x on 1366.
    for (const int width : {800, 910, 1200}) {
        SCOPED_TRACE(width);
        Model m;
        Main v(m, true);
        v.setMinimumSize(1, 1);   // as the window makes it on a small screen
        v.resize(width, 560);
        render(v);
        ASSERT_EQ(v.width(), width);
        TextView* subtitle = v.subtitleLabel();
        EXPECT_EQ(subtitle->isVisible(), width > 900);
        if (subtitle->isVisible())   // whole
            EXPECT_GE(subtitle->width(), subtitle->sizeHint().width());
    }
}

TEST(MainView, CoversTheTableWithProgressAndCancelWhileAJobRuns)
{
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    render(w);
    Main& v = *w.main();
    m.load(appkit::stemsFolder(s));
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_FALSE(v.busyCover()->isVisible());

    // A job as it reports: the table stays, dimmed under the cover; what
    // cannot act looks disabled.
    m.busy = true;
    m.changed();
    QCoreApplication::processEvents();
    EXPECT_TRUE(v.busyCover()->isVisible());
    EXPECT_TRUE(v.table()->isVisible());
    EXPECT_EQ(v.progressBar()->total(), 0);
    EXPECT_FALSE(v.progressText()->isVisible());
    for (QWidget* control : std::initializer_list<QWidget*>{v.targetButton(0), v.measureButton(), v.openButton(), v.tile(1), v.applyButton()})
        EXPECT_FALSE(control->isEnabled());
    EXPECT_FALSE(v.projectAction()->isEnabled());
    EXPECT_TRUE(v.cancelButton()->isEnabled());
    m.progress = Progress{Progress::Stage::reading, 5, 40};
    m.progressed();
    EXPECT_EQ(v.progressText()->text(), "Measured: 5 of 40");
    EXPECT_EQ(v.progressBar()->done(), 5);
    m.applying = true;
    m.progress = Progress{Progress::Stage::writing, 7, 40};
    m.progressed();
    QCoreApplication::processEvents();
    EXPECT_TRUE(v.progressText()->isVisible());
    EXPECT_EQ(v.progressText()->text(), "Written: 7 of 40");
    m.progress = Progress{Progress::Stage::checking, 1, 40};
    m.progressed();
    EXPECT_EQ(v.progressText()->text(), "Checked: 1 of 40");
    EXPECT_FALSE(v.cancelButton()->isEnabled());   // the copy is written: its proof runs on

    m.busy = m.applying = false;
    m.progress.reset();
    m.error = "Cancelled.";
    m.stopped = true;
    m.changed();
    QCoreApplication::processEvents();
    EXPECT_FALSE(v.busyCover()->isVisible());
    EXPECT_TRUE(v.targetButton(0)->isEnabled());
    EXPECT_EQ(v.messageText(), "Cancelled.");

    // CANCEL and Escape stop a real job.
    m.load(appkit::manyStems(s, "Many", 30, 30));
    ASSERT_TRUE(m.busy);
    QTest::mouseClick(v.cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_EQ(m.error, "Cancelled.");
    m.analyse();
    QTest::keyClick(&v, Qt::Key_Escape);
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_EQ(m.error, "Cancelled.");
}

TEST(MainView, OffersThreeMeasuresWhoseTargetsAndLabelsFollow)
{
    Model m;
    Window w(m, true);
    render(w);
    Main& v = *w.main();
    EXPECT_EQ(v.targetLabel()->text(), "TARGET PEAK");
    EXPECT_EQ(v.measureButton()->text(), "dBFS ▾");
    EXPECT_TRUE(v.measureAction(Measure::peak)->isChecked());
    v.measureAction(Measure::loudness)->trigger();
    EXPECT_EQ(m.measure, Measure::loudness);
    EXPECT_EQ(m.target, -20);
    EXPECT_EQ(v.targetLabel()->text(), "TARGET LOUDNESS");
    EXPECT_EQ(v.measureButton()->text(), "LUFS ▾");
    EXPECT_EQ(v.targetButton(0)->text(), "-23 LUFS");
    EXPECT_TRUE(v.targetButton(1)->isOn());
    QTest::mouseClick(v.targetButton(2), Qt::LeftButton);
    EXPECT_EQ(m.target, -18);
    v.measureAction(Measure::truePeak)->trigger();
    EXPECT_EQ(m.target, -6);
    EXPECT_EQ(v.targetLabel()->text(), "TARGET TRUE PEAK");
    EXPECT_EQ(v.targetButton(2)->text(), "-6 dB");
    EXPECT_EQ(levelTitle(m.measure), "TRUE PEAK (dB)");

    // At the least width the longest labels fit in order, none squeezed.
    v.measureAction(Measure::loudness)->trigger();
    w.resize(920, 620);
    QCoreApplication::processEvents();
    const std::vector<QWidget*> order = {v.measureButton(), v.targetLabel(), v.targetButton(0), v.targetButton(1), v.targetButton(2)};
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_GE(order[i]->width(), order[i]->sizeHint().width()) << i;
        if (i > 0) {
            EXPECT_LT(order[i - 1]->geometry().right(), order[i]->geometry().left()) << i;
        }
    }
    EXPECT_LE(v.targetButton(2)->mapTo(&w, QPoint(v.targetButton(2)->width(), 0)).x(), w.width());
}

TEST(Window, AsksBeforeQuittingDuringAWriteAndStopsItOnlyWhenTold)
{
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    render(w);
    m.load(appkit::manyStems(s, "Stems", 20, 10));
    ASSERT_TRUE(appkit::settle(m));

    // Asked and kept: the write goes on to its end.
    int asked = 0;
    bool stop = false;
    w.askToStopWriting = [&] {
        ++asked;
        return stop;
    };
    m.apply();
    w.requestQuit();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(m.busy);
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_EQ(m.output, s.path("Stems - Trimly -12"));

    // Asked and stopped: nothing of the second copy is written.
    stop = true;
    m.setTarget(-18);
    ASSERT_TRUE(appkit::settle(m));
    m.apply();
    w.close();
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_TRUE(m.stopped);
    EXPECT_FALSE(QFileInfo::exists(s.path("Stems - Trimly -18")));

    // An analysis just stops, without a question (loudness is not yet
    // measured: this one has work to stop).
    m.setMeasure(Measure::loudness);
    ASSERT_TRUE(m.busy);
    w.requestQuit();
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_TRUE(m.stopped);
}

TEST(MainView, TargetButtonsCallTheModel)
{
    Model m;
    Window w(m, true);
    render(w);
    QTest::mouseClick(w.main()->targetButton(0), Qt::LeftButton);
    EXPECT_EQ(m.target, -18);
    EXPECT_TRUE(w.main()->targetButton(0)->isOn());
    EXPECT_FALSE(w.main()->targetButton(1)->isOn());
}

TEST(MainView, OffersAutomationSkipOrFollowForProjectsBesideEveryToolbarControl)
{
    for (int width : {920, 960}) {
        SCOPED_TRACE(width);
        Model m;
        Window w(m, true);
        w.resize(width, 720);
        render(w);
        Main& v = *w.main();
        m.path = "/p/Live Mix - Final Version With Every Stem Bounced Again 2024.rpp";
        m.kindNow = Kind::reaper;
        m.rows = {appkit::row("Kick", 0.5)};
        m.changed();
        QCoreApplication::processEvents();
        EXPECT_TRUE(v.automationBox()->isVisible());
        EXPECT_FALSE(v.faderMaxBox()->isVisible());
        EXPECT_EQ(appkit::toolbarFault(v), "");
        EXPECT_EQ(v.automationButton(0)->text(), "SKIP");
        EXPECT_EQ(v.automationButton(1)->text(), "FOLLOW");
        EXPECT_TRUE(v.automationButton(0)->isOn());
        EXPECT_FALSE(v.automationButton(1)->isOn());
        // A folder has no automation: the fader maximum shows instead.
        m.kindNow = Kind::folder;
        m.changed();
        QCoreApplication::processEvents();
        EXPECT_FALSE(v.automationBox()->isVisible());
        EXPECT_TRUE(v.faderMaxBox()->isVisible());
    }
    // The switch calls the model, which keeps the choice.
    Model m;
    Window w(m, true);
    render(w);
    m.path = "/p/Mix.rpp";
    m.kindNow = Kind::reaper;
    m.changed();
    QCoreApplication::processEvents();
    QTest::mouseClick(w.main()->automationButton(1), Qt::LeftButton);
    EXPECT_EQ(m.automation, Automation::follow);
    appkit::settle(m);
    EXPECT_TRUE(w.main()->automationButton(1)->isOn());
    EXPECT_FALSE(w.main()->automationButton(0)->isOn());
}

namespace {
// A click at a point of the screen while the panel is open: as with a real
// mouse, the open popup receives it first.
void clickThroughPopup(QWidget* popup, QWidget* target)
{
    const QPoint at = popup->mapFromGlobal(target->mapToGlobal(target->rect().center()));
    QTest::mousePress(popup, Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->rect().center());
    QCoreApplication::processEvents();
}
} // namespace

TEST(GuidePanel, OpensAndClosesInStepWithTheModel)
{
    Model m;
    Window w(m, true);
    render(w);
    Pill* button = w.main()->guideButton();
    GuidePanel* panel = w.main()->guidePanel();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(m.guide);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->width(), 430);
    EXPECT_EQ(QApplication::activePopupWidget(), panel);

    // The second press on the button closes the panel and is not replayed to
    // the button, which would open it again.
    clickThroughPopup(panel, button);
    EXPECT_FALSE(m.guide);
    EXPECT_FALSE(panel->isVisible());

    // A click anywhere else closes it as well; so does the model.
    m.setGuide(true);
    ASSERT_TRUE(panel->isVisible());
    clickThroughPopup(panel, w.main()->projectName());
    EXPECT_FALSE(m.guide);
    EXPECT_FALSE(panel->isVisible());
    m.setGuide(true);
    m.setGuide(false);
    EXPECT_FALSE(panel->isVisible());
}

TEST(GuidePanel, ListsNineEntries)
{
    const auto items = guideItems();
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[0].first, "Studio One / Fender Studio Pro");
    EXPECT_EQ(items[3].second, "Ardour: choose the .ardour file in the session folder.");
    EXPECT_EQ(items[5].second, "Logic: File > Export > All Tracks as Audio Files. Turn Normalize off. Then choose the folder.");
    EXPECT_EQ(items[8].first, "Cubase older, Reason, Luna, DP, others");
}

TEST(Start, TakesOnlyASingleNonOptionArgumentAsAPath)
{
    EXPECT_EQ(handedOverPath({"ztrimly", "/p/Stems"}), "/p/Stems");
    EXPECT_FALSE(handedOverPath({"ztrimly"}));
    EXPECT_FALSE(handedOverPath({"ztrimly", "--help"}));
    EXPECT_FALSE(handedOverPath({"ztrimly", "/a", "/b"}));
    EXPECT_TRUE(isSnapshot({"ztrimly", "--snapshot", "/p", "/o.png"}));
    EXPECT_FALSE(isSnapshot({"ztrimly", "--snapshot", "/p"}));
}

TEST(Window, LoadsTheFirstOfTheDroppedFiles)
{
    testkit::Scratch s;
    const QString first = appkit::stemsFolder(s, "First");
    const QString second = appkit::stemsFolder(s, "Second");
    Model m;
    Window w(m, true);
    render(w);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window's handler: the application passes on only drops
    // that come from a real drag.
    static_cast<QObject&>(w).event(&drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(m.path);   // loaded from the event loop, not inside the drop
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.path.has_value(); }));
    EXPECT_EQ(m.path, first);
    ASSERT_TRUE(appkit::settle(m));
}
