// Faults a new user met in the window: the guide on a short screen, the copy
// opened with Z Trimly again, a project without audio tracks, the quit
// question outliving its write, a stopped re-analysis, messages that named
// nothing, and the window's fit on the desktop.
#include "app/Guide.h"
#include "app/Handlers.h"
#include "app/Portal.h"
#include "app/Main.h"
#include "app/Table.h"
#include "app/Widgets.h"
#include "app/Window.h"
#include "AppKit.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

using namespace trimly;

namespace {
void render(QWidget& w)
{
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    QCoreApplication::processEvents();
}

// Sets environment variables for the life of the object.
class Environment {
public:
    void set(const char* name, const QByteArray& value)
    {
        if (!saved.contains(name))
            saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }
    ~Environment()
    {
        for (auto it = saved.begin(); it != saved.end(); ++it)
            it.value() ? (void)qputenv(it.key().constData(), *it.value()) : (void)qunsetenv(it.key().constData());
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> saved;
};
} // namespace

TEST(GuideFault, KeepsEveryEntryWholeInsideAShortScreen)
{
    Model m;
    Window w(m, true);
    render(w);
    GuidePanel* panel = w.main()->guidePanel();
    QWidget* anchor = w.main()->guideButton();
    const QRect anchorAt(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // 1366 x 768 at 1.5x, less a panel bar: 910 x 512 logical pixels; and a
    // screen whose button sits low, where the panel opens upward.
    struct Case { const char* what; QRect area; bool up; };
    const Case cases[] = {
        {"a laptop at 1.5x", QRect(0, 0, 910, 512), false},
        {"the button near the bottom", QRect(0, anchorAt.bottom() - 700, 910, 760), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panel->showBelow(anchor, c.area);
        QCoreApplication::processEvents();
        ASSERT_TRUE(panel->isVisible());
        const QRect at = panel->geometry();
        EXPECT_TRUE(c.area.contains(at)) << at.y() << " " << at.height();
        EXPECT_EQ(at.bottom() < anchorAt.top(), c.up);
        const QList<QLabel*> labels = panel->findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 2 * 9 + 1);
        QScrollArea* scroll = panel->scroller();
        int lastBottom = -1;
        for (QLabel* label : labels) {
            SCOPED_TRACE(label->text().toStdString());
            // Wrapped at the panel's width, as tall as its lines, after the one before.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            EXPECT_LE(label->mapTo(scroll->viewport(), QPoint(label->width(), 0)).x(), scroll->viewport()->width());
            const int top = label->mapTo(scroll->widget(), QPoint(0, 0)).y();
            EXPECT_GE(top, lastBottom);
            lastBottom = top + label->height();
            // Reachable whole by scrolling.
            scroll->ensureWidgetVisible(label, 0, 0);
            const QRect seen(label->mapTo(scroll->viewport(), QPoint(0, 0)), label->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(seen));
        }
        panel->hide();
    }
    // Where there is room, the whole panel shows and nothing scrolls.
    panel->showBelow(anchor, QRect(0, 0, 1600, 1400));
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->scroller()->verticalScrollBar()->isVisible());
    EXPECT_GE(panel->scroller()->viewport()->height(), panel->scroller()->widget()->height());
    EXPECT_GT(panel->geometry().top(), anchorAt.bottom());
    panel->hide();
}

TEST(OpenCopyFault, ChoosesTheDefaultApplicationThatIsNotZTrimly)
{
    testkit::Scratch s;
    Environment env;
    env.set("XDG_CONFIG_HOME", s.folder("config").toUtf8());
    env.set("XDG_CONFIG_DIRS", s.folder("etc").toUtf8());
    env.set("XDG_DATA_HOME", s.folder("home").toUtf8());
    env.set("XDG_DATA_DIRS", s.folder("usr").toUtf8());
    env.set("XDG_CURRENT_DESKTOP", "KDE");
    s.folder("home/applications");
    s.folder("usr/applications");
    auto entry = [&](const QString& where, const QString& name, const QString& types, const QString& extra = {}) {
        s.file(where + "/applications/" + name, QString("[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name.section('.', 0, 0) +
                                                   " --open %F\nMimeType=" + types + "\n" + extra).toUtf8());
    };
    const QString rpp = "application/x-reaper-project";
    entry("usr", "org.ztrimly.ZTrimly.desktop", rpp + ";inode/directory;");
    s.file("usr/applications/mimeinfo.cache", QString("[MIME Cache]\n" + rpp + "=org.ztrimly.ZTrimly.desktop;\n").toUtf8());
    // Z Trimly the only handler: none is chosen, and the copy is revealed.
    EXPECT_FALSE(defaultHandler(rpp));

    // Z Trimly made the default, REAPER installed for the user: REAPER.
    entry("home", "cockos-reaper.desktop", rpp + ";");
    s.file("config/mimeapps.list", QString("[Default Applications]\n" + rpp + "=org.ztrimly.ZTrimly.desktop;\n").toUtf8());
    auto chosen = defaultHandler(rpp);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, "cockos-reaper.desktop");
    EXPECT_EQ(commandFor(*chosen, "/m/Mix - Trimly -12.rpp"), (QStringList{"cockos-reaper", "--open", "/m/Mix - Trimly -12.rpp"}));

    // A default of the desktop's own list wins over the common one; one that
    // is not installed, or hidden, is passed over; a removed one is never chosen.
    entry("usr", "other.desktop", "text/plain;");
    entry("usr", "gone.desktop", rpp + ";", "Hidden=true\n");
    s.file("config/kde-mimeapps.list", QString("[Default Applications]\n" + rpp + "=missing.desktop;gone.desktop;other.desktop\n").toUtf8());
    chosen = defaultHandler(rpp);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, "other.desktop");
    QFile::remove(s.path("config/kde-mimeapps.list"));
    s.file("etc/mimeapps.list", QString("[Removed Associations]\n" + rpp + "=cockos-reaper.desktop;\n").toUtf8());
    QFile::remove(s.path("config/mimeapps.list"));
    EXPECT_FALSE(defaultHandler(rpp));

    // The copy's types: its kind's own, a folder's.
    EXPECT_TRUE(mimeTypesOf(s.file("a.rpp", "<REAPER_PROJECT\n>\n")).contains(rpp));
    EXPECT_EQ(mimeTypesOf(s.folder("Stems - Trimly -12")).value(0), "inode/directory");
}

TEST(OpenCopyFault, SplitsAnExecLineAsTheDesktopEntryRulesSay)
{
    struct Case { const char* exec; QStringList command; };
    const Case cases[] = {
        {"ardour8 %f", {"ardour8", "/p/a b.ardour"}},
        {"\"/opt/My DAW/bin/daw\" --file=%f", {"/opt/My DAW/bin/daw", "--file=", "/p/a b.ardour"}},
        {"daw %U", {"daw", "file:///p/a%20b.ardour"}},
        {"daw --name %c %i %%x", {"daw", "--name", "%x", "/p/a b.ardour"}},
        {"\"a \\\"q\\\" b\"", {"a \"q\" b", "/p/a b.ardour"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(commandFor(DesktopApp{"x.desktop", {}, c.exec}, "/p/a b.ardour"), c.command);
    }
}

TEST(EmptyProjectFault, SaysThereAreNoAudioTracksInTheCard)
{
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    render(w);
    m.load(s.file("Midi.rpp", "<REAPER_PROJECT 0.1 \"7.0\" 0\n>\n"));
    ASSERT_TRUE(appkit::settle(m));
    ASSERT_TRUE(m.rows.empty());
    EXPECT_FALSE(m.error);
    EXPECT_TRUE(w.main()->dropZone()->isVisible());
    EXPECT_EQ(w.main()->cardTitle()->text(), "No audio tracks in this project. MIDI and instrument tracks are not listed.");
    EXPECT_FALSE(w.main()->applyButton()->isEnabled());
}

TEST(QuitFault, TheQuestionClosesWhenTheWriteEndsAndNeverQuits)
{
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    render(w);
    m.load(appkit::manyStems(s, "Stems", 12, 6));
    ASSERT_TRUE(appkit::settle(m));
    m.apply();
    ASSERT_TRUE(m.busy);
    // The question, seen while it is up; nobody answers it.
    bool seen = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { seen = seen || (w.question() && w.question()->isVisible()); });
    look.start(20);
    EXPECT_FALSE(w.requestQuit());
    EXPECT_TRUE(seen);
    EXPECT_FALSE(m.busy);
    EXPECT_EQ(m.output, s.path("Stems - Trimly -12"));
    EXPECT_FALSE(w.question());
    EXPECT_TRUE(w.main()->messageText().startsWith("✓ 12 channels adjusted"));
}

TEST(CancelFault, StoppingAReanalysisBringsBackTheRowsAndTheChoices)
{
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    render(w);
    m.load(appkit::manyStems(s, "Stems", 12, 6));
    ASSERT_TRUE(appkit::settle(m));
    const std::vector<Row> before = m.rows;
    ASSERT_EQ(before.size(), 12u);

    // Each change has files to read again (their times moved, the levels
    // remembered for them no longer hold), so there is work to stop.
    auto touch = [&] {
        static int shift = 0;
        for (const QFileInfo& f : QDir(s.path("Stems")).entryInfoList(QDir::Files)) {
            QFile file(f.filePath());
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.setFileTime(f.lastModified().addSecs(++shift), QFileDevice::FileModificationTime);
        }
    };
    struct Case { const char* what; std::function<void()> change; };
    const Case cases[] = {
        {"the measure", [&] { m.setMeasure(Measure::loudness); }},
        {"the target", [&] { m.setTarget(-6); }},
        {"the fader maximum", [&] { m.setFolderMax(12); }},
        {"a track taken out", [&] { m.setIncluded(before[3].uid, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        touch();
        c.change();
        ASSERT_TRUE(m.busy);
        // While reading, the dimmed rows keep the title of their own measure
        // and the line of their own target.
        EXPECT_EQ(m.rowsMeasure, Measure::peak);
        EXPECT_EQ(m.rowsTarget, -12);
        m.cancel();
        ASSERT_TRUE(appkit::settle(m));
        EXPECT_TRUE(m.stopped) << (m.error ? m.error->toStdString() : "no error");
        EXPECT_EQ(m.measure, Measure::peak);
        EXPECT_EQ(m.target, -12);
        EXPECT_EQ(m.folderMax, 6);
        ASSERT_EQ(m.rows.size(), before.size());
        EXPECT_EQ(m.rows[3].id, before[3].id);
        EXPECT_TRUE(m.isIncluded(before[3].uid));   // what the rows show is what an apply does
        EXPECT_TRUE(w.main()->table()->isVisible());
        EXPECT_TRUE(w.main()->targetButton(1)->isOn());
    }
}

TEST(DesktopFault, ADragOverTheWindowIsShown)
{
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    render(w);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(appkit::stemsFolder(s))});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(w.main()->dropHighlighted());
    const QImage lit = w.grab().toImage();
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&w, &leave);
    EXPECT_FALSE(w.main()->dropHighlighted());
    // The outline is drawn in the accent colour in the window's margin.
    const QColor edge = lit.pixelColor(int(5 * lit.devicePixelRatio()), lit.height() / 2);
    EXPECT_GT(edge.red(), 150);
    EXPECT_LT(w.grab().toImage().pixelColor(int(5 * lit.devicePixelRatio()), lit.height() / 2).red(), 100);
}

TEST(DesktopFault, ThePortalsChooserIsAskedForOneProjectOrOneFolder)
{
    const PortalRequest project = portalRequest(Choice::project, "/home/me/Music");
    EXPECT_EQ(project.title, "Choose a saved and closed project, or a folder of exported audio tracks");
    EXPECT_FALSE(project.options.value("directory").toBool());
    EXPECT_FALSE(project.options.value("multiple").toBool());
    EXPECT_EQ(project.options.value("current_folder").toByteArray(), QByteArray("/home/me/Music\0", 15));
    EXPECT_TRUE(project.options.contains("filters"));
    const PortalRequest folder = portalRequest(Choice::folder, "/home/me/Music");
    EXPECT_TRUE(folder.options.value("directory").toBool());
    EXPECT_FALSE(folder.options.contains("filters"));
}
