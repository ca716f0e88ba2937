// The real window under an X server (Xvfb): analysis off the UI thread, apply,
// the guide's second press, Ctrl+Q; and the binary opening a folder handed
// over as its one argument, named in its title.
#include "app/Delegate.h"
#include "app/Guide.h"
#include "app/Main.h"
#include "app/Widgets.h"
#include "AppKit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

using namespace trimly;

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
    bool quitByKey = false;
    QTimer::singleShot(100, [&] { QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : &w,
                                                  Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(10000, [] { QApplication::exit(3); });
    quitByKey = QApplication::exec() == 0;
    EXPECT_TRUE(quitByKey);
}

TEST(RealWindow, OpensTheFolderHandedOverAsItsOneArgument)
{
    testkit::Scratch s;
    const QString dir = appkit::stemsFolder(s);
    QProcess app;
    app.start(QStringLiteral(ZTRIMLY_BINARY), {dir});
    ASSERT_TRUE(app.waitForStarted());
    // Find the window, titled after the folder once it is loaded, and quit
    // it with Ctrl+Q.
    QString id;
    for (int i = 0; i < 50 && id.isEmpty(); ++i) {
        QTest::qWait(200);
        QProcess search;
        search.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "Z Trimly$"});
        search.waitForFinished(5000);
        id = QString::fromUtf8(search.readAllStandardOutput()).split('\n').value(0).trimmed();
    }
    ASSERT_FALSE(id.isEmpty());
    QTest::qWait(1000);
    QProcess name;
    name.start("xdotool", {"getwindowname", id});
    name.waitForFinished(5000);
    EXPECT_EQ(QString::fromUtf8(name.readAllStandardOutput()).trimmed(), "Stems — Z Trimly");
    QProcess key;
    key.start("xdotool", {"key", "--window", id, "ctrl+q"});
    key.waitForFinished(5000);
    EXPECT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}
