// What users of polished tools expect: a target of their own, tracks taken
// in or out, the recent projects, the plan copied and exported in the
// command line's schema, the level view, and a notification at the end of a
// long write.
#include "app/FilterTile.h"
#include "app/Main.h"
#include "app/OpenPanel.h"
#include "app/Style.h"
#include "app/Table.h"
#include "app/Widgets.h"
#include "app/Window.h"
#include "AppKit.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

using namespace trimly;

namespace {
void render(QWidget& w)
{
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    QCoreApplication::processEvents();
}

// Types `text` into the custom target and presses Return.
void typeTarget(Main& v, const QString& text)
{
    v.customTarget()->setFocus();
    v.customTarget()->clear();
    QTest::keyClicks(v.customTarget(), text);
    QTest::keyClick(v.customTarget(), Qt::Key_Return);
}

// Clicks the in/out box of the row named `name` in the table.
void clickBox(Main& v, const QString& name)
{
    QListView* list = v.table()->list();
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        const QModelIndex index = list->model()->index(i, 0);
        if (index.data().toString() == name) {
            const QPointF at = columns(list->visualRect(index)).check.center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.toPoint());
            return;
        }
    }
    ADD_FAILURE() << "no row " << name.toStdString();
}

const Row* rowNamed(const Model& m, const QString& name)
{
    for (const Row& r : m.rows)
        if (r.name == name)
            return &r;
    return nullptr;
}
} // namespace

TEST(CustomTarget, TakesAnyTargetTheCommandLineTakesAndRemembersIt)
{
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    render(w);
    Main& v = *w.main();
    m.load(appkit::stemsFolder(s));
    ASSERT_TRUE(appkit::settle(m));

    // A comma as well as a point for the decimals.
    typeTarget(v, "-7,5");
    EXPECT_EQ(m.target, -7.5);
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_NEAR(decibels(rowNamed(m, "Snare")->k), -7.5 + 20, 1e-4);
    EXPECT_TRUE(v.customTarget()->property("on").toBool());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(v.targetButton(i)->isOn());
    EXPECT_EQ(QSettings("ztrimly", "ztrimly").value("customTarget").toString(), "-7,5");
    {
        Model again;
        Window next(again, true);
        EXPECT_EQ(next.main()->customTarget()->text(), "-7,5");
        EXPECT_EQ(again.target, -12);   // shown, not used until Return
    }

    // Outside -96 to 0, or no number: the command line's message, nothing changed.
    for (const char* text : {"3", "-97", "abc"}) {
        SCOPED_TRACE(text);
        typeTarget(v, text);
        EXPECT_FALSE(m.busy);
        EXPECT_EQ(m.target, -7.5);
        EXPECT_EQ(v.messageText(), "The target must be a number of decibels from -96 to 0, for example -12.");
    }
    // One of the three buttons again.
    QTest::mouseClick(v.targetButton(0), Qt::LeftButton);
    EXPECT_EQ(m.target, -18);
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_FALSE(v.customTarget()->property("on").toBool());
}

TEST(TracksInOut, AnUntickedTrackIsLeftAsItWasInTheCopyAndCountedAsSkipped)
{
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    render(w);
    Main& v = *w.main();
    const QString stems = appkit::stemsFolder(s);
    const QByteArray snare = testkit::readAll(stems + "/Snare.wav");
    m.load(stems);
    ASSERT_TRUE(appkit::settle(m));
    ASSERT_FALSE(rowNamed(m, "Snare")->skip);
    EXPECT_EQ(v.tile(3)->count(), 1);

    clickBox(v, "Snare");
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_EQ(rowNamed(m, "Snare")->skip, "left untouched by choice");
    EXPECT_EQ(v.tile(3)->count(), 2);
    EXPECT_EQ(v.tile(1)->count(), 0);
    // The silent track has no box: a click on its place changes nothing.
    clickBox(v, "Room");
    EXPECT_FALSE(m.busy);

    // Kept while another project is open.
    m.load(appkit::stemsFolder(s, "Other"));
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_FALSE(rowNamed(m, "Snare")->skip);
    m.load(stems);
    ASSERT_TRUE(appkit::settle(m));
    ASSERT_EQ(rowNamed(m, "Snare")->skip, "left untouched by choice");

    m.apply();
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_TRUE(m.verified) << (m.error ? m.error->toStdString() : "");
    EXPECT_EQ(m.count, 1);
    EXPECT_EQ(testkit::readAll(*m.output + "/Snare.wav"), snare);
    EXPECT_TRUE(QString::fromUtf8(testkit::readAll(*m.output + "/Fader List.txt")).contains("  +0.00 dB   Snare.wav   (left untouched by choice)"));

    // Ticked again, it is ready again.
    clickBox(v, "Snare");
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_FALSE(rowNamed(m, "Snare")->skip);
}

TEST(RecentProjects, TheOpenMenuListsTheLastOnesThatAreStillThere)
{
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    render(w);
    Main& v = *w.main();
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        paths << appkit::stemsFolder(s, QString("Stems %1").arg(i));
        m.load(paths.back());
        ASSERT_TRUE(appkit::settle(m));
    }
    QDir(paths[11]).removeRecursively();   // the latest, gone
    v.refreshRecent();
    QStringList listed;
    for (QAction* a : v.recentActions())
        if (!a->isSeparator())
            listed << a->text();
    ASSERT_EQ(listed.size(), 10);
    EXPECT_EQ(listed.front(), "Stems 10");
    EXPECT_EQ(listed.back(), "Stems 1");

    // Choosing one opens it.
    v.recentActions()[3]->trigger();   // after the separator: Stems 10, 9, 8
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_EQ(m.path, paths[8]);
    EXPECT_EQ(recentProjects().front(), paths[8]);
}

TEST(PlanExport, CopiesAndExportsThePlanInTheCommandLinesSchema)
{
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    render(w);
    Main& v = *w.main();
    m.load(appkit::stemsFolder(s));
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_TRUE(v.planButton()->isVisible());

    // Copy plan: what --format tsv prints.
    v.copyPlanAction()->trigger();
    const auto tsv = testkit::runTrimly({"--plan", *m.path, "-12", "--format", "tsv", "-q"});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), tsv.out);

    // Export plan… as JSON: --format json's object; as CSV: the TSV's columns.
    v.saveTo = [&](const QString&) { return std::optional<QString>(s.path("plan.json")); };
    v.exportPlanAction()->trigger();
    const auto json = testkit::runTrimly({"--plan", *m.path, "-12", "--format", "json", "-q"});
    EXPECT_EQ(QJsonDocument::fromJson(testkit::readAll(s.path("plan.json"))).object(), QJsonDocument::fromJson(json.out.toUtf8()).object());
    v.saveTo = [&](const QString&) { return std::optional<QString>(s.path("plan.csv")); };
    v.exportPlanAction()->trigger();
    const QStringList lines = QString::fromUtf8(testkit::readAll(s.path("plan.csv"))).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), int(m.rows.size()) + 1);
    EXPECT_EQ(lines[0], "project,name,status,reason,level_before,level_after,clip_gain_change,fader_before,fader_after");
    EXPECT_TRUE(lines[1].startsWith(*m.path + ",Kick,limit,,")) << lines[1].toStdString();

    // A file that exists is never replaced: the export says so.
    v.exportPlanAction()->trigger();
    EXPECT_EQ(testkit::readAll(s.path("plan.csv")).count("\r\n"), lines.size());
    EXPECT_TRUE(m.error);

    // A project planned with its automation followed says so, as the command line does.
    appkit::stemsFolder(s, "Mix");
    const QString rpp = s.file("Mix/Mix.rpp", "<REAPER_PROJECT 0.1\n  <TRACK\n    NAME Kick\n    VOLPAN 1 0 -1 -1 1\n"
                                                "    <ITEM\n      POSITION 0\n      LENGTH 1\n      <SOURCE WAVE\n"
                                                "        FILE \"Kick.wav\"\n      >\n    >\n  >\n>\n");
    m.setAutomation(Automation::follow);
    ASSERT_TRUE(appkit::settle(m));
    m.load(rpp);
    ASSERT_TRUE(appkit::settle(m));
    ASSERT_EQ(m.path, rpp) << (m.error ? m.error->toStdString() : "");
    ASSERT_FALSE(m.rows.empty());
    v.saveTo = [&](const QString&) { return std::optional<QString>(s.path("mix.json")); };
    v.exportPlanAction()->trigger();
    const auto followed = testkit::runTrimly({"--plan", rpp, "-12", "--automation", "follow", "--format", "json", "-q"});
    const QJsonObject exported = QJsonDocument::fromJson(testkit::readAll(s.path("mix.json"))).object();
    EXPECT_EQ(exported, QJsonDocument::fromJson(followed.out.toUtf8()).object())
        << testkit::readAll(s.path("mix.json")).toStdString() << followed.out.toStdString();
    EXPECT_EQ(exported["automation"].toString(), "follow");
}

TEST(LevelView, PaintsTheMoveAgainstTheTargetInTheTableAndTheSnapshot)
{
    // The bar runs from the level before to the level after; the target's
    // line crosses it.
    QImage image(200, 34, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        paintLevelView(p, QRectF(0, 0, 200, 34), -30, -12, -12, P::green);
    }
    auto xOf = [](double db) { return int(2 + (db + 60) / 66 * 196); };
    auto lit = [&](int x) { return image.pixelColor(x, 17).lightness() > 60; };
    EXPECT_TRUE(lit(xOf(-20)));
    EXPECT_FALSE(lit(xOf(-40)));
    EXPECT_GT(image.pixelColor(xOf(-12), 11).red(), 200);   // the accent's target line over the bar

    // The same painter in snapshot mode (the rows without a scroll area).
    testkit::Scratch s;
    Model m;
    Window w(m, false);
    render(w);
    m.load(appkit::stemsFolder(s));
    ASSERT_TRUE(appkit::settle(m));
    QCoreApplication::processEvents();
    const QImage shot = w.grab().toImage();
    QWidget* rows = w.main()->table()->stillRows();
    ASSERT_TRUE(rows);
    const ColumnRects c = columns(QRectF(0, 0, rows->width(), rowHeight));
    const double ratio = shot.devicePixelRatio();
    // Kick, the first line: its target line in the level column.
    const QPoint target = rows->mapTo(&w, QPoint(int(c.v.left() + 2 + (-12 + 60) / 66.0 * (c.v.width() - 4)), 11));
    EXPECT_GT(shot.pixelColor(int(target.x() * ratio), int(target.y() * ratio)).red(), 200);
}

TEST(Notification, ALongWriteEndingElsewhereIsTold)
{
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    render(w);
    QStringList told;
    w.notify = [&](const QString& title, const QString& body) { told << title << body; };
    m.load(appkit::stemsFolder(s));
    ASSERT_TRUE(appkit::settle(m));
    m.apply();   // short: not told
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_TRUE(told.isEmpty());
    w.notifyAfterMs = 0;   // as if it had been long
    m.setTarget(-18);
    ASSERT_TRUE(appkit::settle(m));
    m.apply();
    ASSERT_TRUE(appkit::settle(m));
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(told[0], "Z Trimly: the new copy is ready");
    EXPECT_TRUE(told[1].startsWith("✓ 2 channels adjusted · verified")) << told[1].toStdString();
}
