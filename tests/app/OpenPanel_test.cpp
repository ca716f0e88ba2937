// The open panels, as Qt's own panel shows them (the offscreen platform has
// no other), driven with the keyboard as a person would.
#include "app/OpenPanel.h"
#include "AppKit.h"
#include "Paths.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>

using namespace trimly;

namespace {

// Once the panel shows, types each name into it followed by Return (twice
// when the first Return only took the completion the panel offered), as a
// person goes from folder to folder. A panel still open at the end is
// cancelled: the test fails, without hanging.
void typeIntoPanel(const QStringList& names)
{
    QTimer::singleShot(0, [names] {
        QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(panel, nullptr);
        QLineEdit* line = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(line, nullptr);
        // Typed where the keys go: the panel reads the line differently
        // without the focus.
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
        line->setFocus();
        for (const QString& name : names) {
            line->selectAll();
            QTest::keyClicks(line, name);
            if (QWidget* completions = QApplication::activePopupWidget())
                QTest::keyClick(completions, Qt::Key_Return);
            if (panel->isVisible())
                QTest::keyClick(line, Qt::Key_Return);
        }
        if (panel->isVisible())
            panel->reject();
    });
}

// The names Qt's own panel lists in the folder it shows (read in the
// background: wait for them).
QStringList listed(const QFileDialog& panel)
{
    const auto* view = panel.findChild<QAbstractItemView*>("listView");
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int i = 0; i < view->model()->rowCount(root); ++i)
        names << view->model()->index(i, 0, root).data().toString();
    names.sort();
    return names;
}

} // namespace

TEST(OpenPanel, OffersTheFiveProjectKindsInEitherCase)
{
    testkit::Scratch s;
    for (const char* name : {"a.rpp", "B.RPP", "c.song", "d.als", "e.dawproject", "h.ardour", "f.wav", "g.txt"})
        s.file(name, "x");
    s.folder("Sub");
    rememberChoice(s.path("c.song"));
    const auto panel = makeOpenPanel(Choice::project);
    EXPECT_EQ(panel->windowTitle(), "Choose a saved and closed project, or a folder of exported audio tracks");
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(panel->nameFilters(), QStringList{"DAW projects (*.song *.SONG *.rpp *.RPP *.als *.ALS *.dawproject *.DAWPROJECT *.ardour *.ARDOUR)"});
    EXPECT_EQ(panel->directory().absolutePath(), s.path());   // where the last choice was made
    panel->show();
    const QStringList projects{"B.RPP", "Sub", "a.rpp", "c.song", "d.als", "e.dawproject", "h.ardour"};
    QTest::qWaitFor([&] { return listed(*panel) == projects; }, 5000);
    EXPECT_EQ(listed(*panel), projects);
    // The side bar offers home and the whole computer besides the start.
    const QList<QUrl> places = panel->sidebarUrls();
    EXPECT_TRUE(places.contains(QUrl::fromLocalFile(QDir::homePath())));
    EXPECT_TRUE(places.contains(QUrl::fromLocalFile(s.path())));
}

TEST(OpenPanel, ChoosesTheFolderItShowsWithItsButton)
{
    testkit::Scratch s;
    const QString stems = appkit::stemsFolder(s);
    const auto panel = makeOpenPanel(Choice::folder);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(panel->testOption(QFileDialog::ShowDirsOnly));
    // Inside the folder (as after a double click into it), nothing selected:
    // the button chooses that folder.
    panel->setDirectory(stems);
    panel->show();
    QPushButton* choose = panel->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
    ASSERT_NE(choose, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return choose->isEnabled(); }, 5000));
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_EQ(panel->result(), QDialog::Accepted);
    EXPECT_EQ(panel->selectedFiles(), QStringList{stems});
}

TEST(OpenPanel, ReturnsWhatWasTypedAndRemembersWhereBetweenRuns)
{
    testkit::Scratch s;
    const QString stems = appkit::stemsFolder(s);
    const QString project = s.file("Mixes/Live Mix.rpp", "<REAPER_PROJECT\n>\n");
    s.folder("Mixes/Song.logicx/Alternatives");
    s.folder("Mixes/Old");

    struct Case { Choice what; QString start; QStringList typed; QString chosen; };
    const Case cases[] = {
        {Choice::folder, s.path("Mixes"), {stems}, stems},
        {Choice::folder, s.path(), {"Stems"}, stems},   // remembered from the choice before
        {Choice::project, s.path(), {"Mixes", "Live Mix.rpp"}, project},
        {Choice::project, s.path("Mixes"), {"Song.logicx"}, s.path("Mixes/Song.logicx")},   // a package: never browsed into
    };
    rememberChoice(s.path("Mixes/Other"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.join('/').toStdString());
        EXPECT_EQ(startFolder(), c.start);
        typeIntoPanel(c.typed);
        EXPECT_EQ(runOpenPanel(c.what), c.chosen);
    }
    typeIntoPanel({"Old"});   // a folder in the file panel is entered, not chosen
    EXPECT_EQ(runOpenPanel(Choice::project), std::nullopt);
    EXPECT_EQ(startFolder(), s.path("Mixes"));

    // Kept in the configuration folder for the next run; a folder that is
    // gone gives way to home.
    EXPECT_TRUE(QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/ztrimly/ztrimly.conf"));
    rememberChoice(s.path("Gone/Stems"));
    EXPECT_EQ(startFolder(), QDir::homePath());
    rememberChoice(pathFromBytes("/tmp/Kar\xfd\xfe\xfdm/Stems"));   // not UTF-8: the panels cannot take it
    EXPECT_EQ(startFolder(), QDir::homePath());
}
