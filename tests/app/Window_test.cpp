// The real window under an X server (Xvfb): analysis off the UI thread, apply,
// the guide's second press, Ctrl+Q; a folder chosen with the keyboard alone;
// Ctrl+Q with the open panel up; the binary opening a folder handed over as
// its one argument, named in its title, and quitting from its open panel; and,
// run on a small screen at twice the scale, the window opening whole.
#include "app/Window.h"
#include "app/Guide.h"
#include "app/Main.h"
#include "app/OpenPanel.h"
#include "app/Table.h"
#include "app/Widgets.h"
#include "AppKit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

using namespace trimly;

namespace {

// Runs the application's event loop until it quits, for at most `ms`; its
// exit status, 3 on time-out. Quitting closes the windows, and the last one
// closing asks to quit once more: that request, queued for a loop that has
// already ended, would end the next test's loops at once; it is dropped.
int runUntilQuit(int ms)
{
    QObject deadline;
    QTimer::singleShot(ms, &deadline, [] { QApplication::exit(3); });
    const int status = QApplication::exec();
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    return status;
}

QString xdotool(const QStringList& args)
{
    QProcess run;
    run.start("xdotool", args);
    run.waitForFinished(5000);
    return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
}

// The first visible window of process `pid` whose name matches `pattern`,
// waiting for it up to ten seconds; empty when there is none.
QString windowOf(qint64 pid, const QString& pattern)
{
    QString id;
    const bool found = QTest::qWaitFor([&] {
        id = xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", pattern})
                 .split('\n').value(0);
        return !id.isEmpty();
    }, 10000);
    return found ? id : QString();
}

// Waits until `window` has the keyboard (with no window manager, the
// program's own request for the focus gives it).
bool hasKeys(const QString& window)
{
    return QTest::qWaitFor([&] { return xdotool({"getwindowfocus"}) == window; }, 10000);
}

// Types `keys` (as "ctrl+q") where the keyboard is, as a person does: through
// the X server's test extension, whose presses and releases need no window.
// (Sent to a window instead, a release is lost when the keys close it, and
// the key stays down for the tests that follow.)
void type(const QString& keys)
{
    xdotool({"key", keys});
}

// Ctrl+Q typed, the program ends of itself with status 0 (else it is killed).
void expectQuitsOnCtrlQ(QProcess& app)
{
    type("ctrl+q");
    EXPECT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    if (app.state() != QProcess::NotRunning)
        app.kill();
}

} // namespace

TEST(RealWindow, AnalysesWithoutStallingAppliesAndQuitsOnCtrlQ)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    testkit::Scratch s;
    const QString dir = appkit::stemsFolder(s, "Stems", 8);   // eight minutes of audio to measure
    Model m;
    Window w(m, true);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    // The UI thread keeps answering while the audio is measured.
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    m.load(dir);
    clock.start();
    tick.start();
    ASSERT_TRUE(m.busy);
    ASSERT_TRUE(appkit::settle(m));
    const qint64 took = clock.elapsed();
    tick.stop();
    EXPECT_EQ(m.rows.size(), 11u);
    EXPECT_LT(worst, 100) << "analysis took " << took << " ms";

    QTest::mouseClick(w.main()->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(appkit::settle(m));
    ASSERT_TRUE(m.output);
    EXPECT_TRUE(QFileInfo(*m.output).isDir());
    EXPECT_TRUE(w.main()->revealButton()->isVisible());

    // A real second press on DAW GUIDE closes the panel; the press is not
    // replayed to the button underneath.
    Pill* guide = w.main()->guideButton();
    QTest::mouseClick(guide, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.main()->guidePanel()->isVisible(); }));
    GuidePanel* panel = w.main()->guidePanel();
    const QPoint at = panel->mapFromGlobal(guide->mapToGlobal(guide->rect().center()));
    QTest::mousePress(panel, Qt::LeftButton, {}, at);
    QTest::qWait(200);
    QTest::mouseRelease(guide, Qt::LeftButton, {}, guide->rect().center());
    QTest::qWait(200);
    EXPECT_FALSE(m.guide);
    EXPECT_FALSE(panel->isVisible());

    // Ctrl+Q quits, also with the guide open.
    QTest::mouseClick(guide, Qt::LeftButton);
    QTest::qWait(100);
    QTimer::singleShot(100, [&] { QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : &w,
                                                  Qt::Key_Q, Qt::ControlModifier); });
    EXPECT_EQ(runUntilQuit(10000), 0);
}

TEST(RealWindow, OpensTheFolderHandedOverAsItsOneArgument)
{
    testkit::Scratch s;
    const QString dir = appkit::stemsFolder(s);
    QProcess app;
    app.start(QStringLiteral(ZTRIMLY_BINARY), {dir});
    ASSERT_TRUE(app.waitForStarted());
    // The window, titled after the folder once it is loaded; Ctrl+Q quits it.
    const QString window = windowOf(app.processId(), "^Stems — Z Trimly$");
    ASSERT_FALSE(window.isEmpty());
    // Its class is the one the desktop entry names (StartupWMClass).
    QProcess xprop;
    xprop.start("xprop", {"-id", window, "WM_CLASS"});
    xprop.waitForFinished(5000);
    EXPECT_TRUE(QString::fromUtf8(xprop.readAllStandardOutput()).contains("\"ztrimly\"\n")) << "WM_CLASS";
    ASSERT_TRUE(hasKeys(window));
    expectQuitsOnCtrlQ(app);
}

namespace {

// Runs `steps` once the open panel is up and has the keys; each step gets the
// panel and the widget with the focus. Polls without blocking, so the panel
// may be opened before or after this is called.
void whenPanelIsUp(std::function<void(QFileDialog*, QWidget*)> steps)
{
    auto* poll = new QTimer(qApp);
    auto* clock = new QElapsedTimer;
    clock->start();
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, clock, steps] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        const bool up = panel && panel->isActiveWindow() && QApplication::focusWidget();
        if (!up && clock->elapsed() < 10000)
            return;
        poll->stop();
        poll->deleteLater();
        delete clock;
        if (up)
            steps(panel, QApplication::focusWidget());
        else
            ADD_FAILURE() << "the open panel did not come up with the keys";
    });
    poll->start();
}

// Where this desktop's own panel would be used, the tests ask for Qt's.
struct QtPanels {
    QtPanels() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
    ~QtPanels() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false); }
};

} // namespace

TEST(RealWindow, ChoosesAFolderThroughTheMenuWithTheKeyboardAloneAndAnalysesIt)
{
    QtPanels qt;
    testkit::Scratch s;
    const QString stems = appkit::stemsFolder(s);
    rememberChoice(s.path("Earlier"));   // the panel opens where the last choice was made
    Model m;
    Window w(m, true);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    // Ctrl+Shift+O opens the folder panel; the name of the folder typed in
    // its name field and Return choose it.
    QString shownIn;
    whenPanelIsUp([&](QFileDialog* panel, QWidget* keys) {
        shownIn = panel->directory().absolutePath();
        ASSERT_TRUE(qobject_cast<QLineEdit*>(keys));
        QTest::keyClicks(keys, "Stems");
        QTest::keyClick(keys, Qt::Key_Return);
    });
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shownIn, s.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.path.has_value(); }, 5000));
    EXPECT_EQ(m.path, stems);
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_EQ(m.rows.size(), 3u);
    EXPECT_EQ(w.windowTitle(), "Stems — Z Trimly");
    EXPECT_EQ(startFolder(), s.path());

    // The keys are back with the window. The same through the menu: Tab to
    // OPEN PROJECT, Space, Down to the second entry, Return; in the panel,
    // Escape leaves everything as it was.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QWidget* open = w.main()->openButton();
    for (int i = 0; i < 20 && QApplication::focusWidget() != open; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), open);
    QTest::keyClick(open, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == w.main()->openMenu(); }));
    bool panelShown = false;
    whenPanelIsUp([&](QFileDialog* panel, QWidget* keys) {
        panelShown = panel->fileMode() == QFileDialog::Directory;
        QTest::keyClick(keys, Qt::Key_Escape);
    });
    QTest::keyClick(w.main()->openMenu(), Qt::Key_Down);
    QTest::keyClick(w.main()->openMenu(), Qt::Key_Return);
    EXPECT_TRUE(panelShown);
    EXPECT_EQ(m.path, stems);
    EXPECT_EQ(m.rows.size(), 3u);
    EXPECT_FALSE(m.busy);
}

TEST(RealWindow, QuitsOnCtrlQWithTheOpenPanelUp)
{
    QtPanels qt;
    Model m;
    Window w(m, true);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    whenPanelIsUp([](QFileDialog*, QWidget* keys) { QTest::keyClick(keys, Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(0, &w, [&] { QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier); });
    EXPECT_EQ(runUntilQuit(15000), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(RealWindow, TheProgramQuitsFromItsOpenPanelOnCtrlQ)
{
    // Real keys through the X server: Ctrl+O opens the panel, whose shortcuts
    // are not the window's; Ctrl+Q there ends the program.
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORMTHEME", "generic");   // no desktop's panel: Qt's own
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(ZTRIMLY_BINARY), {});
    ASSERT_TRUE(app.waitForStarted());
    const QString window = windowOf(app.processId(), "^Z Trimly$");
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(hasKeys(window));
    type("ctrl+o");
    const QString panel = windowOf(app.processId(), "^Choose a saved and closed project");
    ASSERT_FALSE(panel.isEmpty());
    ASSERT_TRUE(hasKeys(panel));
    expectQuitsOnCtrlQ(app);
}

// Run with QT_SCALE_FACTOR=2 on a 1600 x 1000 screen: 800 x 500 of room for
// a window whose least size is 920 x 620.
TEST(RealWindowScaled, OpensWholeWithEveryControlInPlace)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->devicePixelRatio(), 2);
    const QRect area = screen->availableGeometry();
    ASSERT_LT(area.height(), 620);
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    w.fitToScreen(true);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(area.contains(w.frameGeometry())) << w.frameGeometry().width() << "x" << w.frameGeometry().height();
    m.load(appkit::stemsFolder(s, "Stems", 3));
    ASSERT_TRUE(appkit::settle(m));
    QCoreApplication::processEvents();
    EXPECT_TRUE(area.contains(w.frameGeometry()));
    EXPECT_EQ(appkit::toolbarFault(*w.main()), "");
    // The table still shows a few whole rows, and the footer its button.
    QListView* rows = w.main()->table()->list();
    EXPECT_GE(rows->viewport()->height(), 3 * rowHeight);
    QWidget* apply = w.main()->applyButton();
    EXPECT_TRUE(w.rect().contains(QRect(apply->mapTo(&w, QPoint(0, 0)), apply->size())));

    // The DAW guide opens whole inside the screen, every entry reachable and
    // none cut.
    QTest::mouseClick(w.main()->guideButton(), Qt::LeftButton);
    GuidePanel* guide = w.main()->guidePanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return guide->isVisible(); }));
    EXPECT_TRUE(area.contains(guide->frameGeometry())) << guide->geometry().y() << " " << guide->geometry().height();
    for (QLabel* label : guide->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        guide->scroller()->ensureWidgetVisible(label, 0, 0);
        const QRect seen(label->mapTo(guide->scroller()->viewport(), QPoint(0, 0)), label->size());
        EXPECT_TRUE(guide->scroller()->viewport()->rect().contains(seen));
    }
    guide->hide();

    // The program itself opens whole as well (its window has the same name
    // as this one: it is found by its process).
    QProcess app;
    app.start(QStringLiteral(ZTRIMLY_BINARY), {s.path("Stems")});
    ASSERT_TRUE(app.waitForStarted());
    const QString window = windowOf(app.processId(), "^Stems — Z Trimly$");
    ASSERT_FALSE(window.isEmpty());
    QProcess geometry;
    geometry.start("xdotool", {"getwindowgeometry", "--shell", window});
    geometry.waitForFinished(5000);
    const QString shell = QString::fromUtf8(geometry.readAllStandardOutput());
    auto value = [&](const QString& key) {
        return shell.section(key + "=", 1, 1).section('\n', 0, 0).toInt();
    };
    EXPECT_GE(value("X"), 0);
    EXPECT_GE(value("Y"), 0);
    EXPECT_LE(value("X") + value("WIDTH"), 1600) << shell.toStdString();
    EXPECT_LE(value("Y") + value("HEIGHT"), 1000) << shell.toStdString();
    ASSERT_TRUE(hasKeys(window));
    expectQuitsOnCtrlQ(app);
}
