// Runs with Turkish as the first preferred language.
#include "app/Application.h"
#include "app/Window.h"
#include "app/Guide.h"
#include "app/Main.h"
#include "app/OpenPanel.h"
#include "Kinds.h"
#include "app/Table.h"
#include "app/Widgets.h"
#include "AppKit.h"
#include "Paths.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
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
    EXPECT_EQ(items[8].first, "Eski Cubase, Reason, Luna, DP, diğerleri");
    EXPECT_EQ(items[3].second, "Ardour: oturum klasöründeki .ardour dosyasını seç.");
    EXPECT_EQ(items[1].second, ".rpp dosyasını seç.");
    m.output = "/p/Song - Trimly -12.rpp";
    m.kindNow = Kind::reaper;
    m.count = 3;
    m.changed();
    EXPECT_EQ(v.revealButton()->text(), "KLASÖRDE GÖSTER");
    EXPECT_EQ(v.openOutputButton()->text(), "PROJEYİ AÇ");
    EXPECT_EQ(v.messageText(), "✓ 3 kanal ayarlandı\nYeni kopya: Song - Trimly -12.rpp");
    m.count = 1;
    m.changed();
    EXPECT_EQ(v.messageText(), "✓ 1 kanal ayarlandı\nYeni kopya: Song - Trimly -12.rpp");
    EXPECT_EQ(v.projectAction()->text(), "Proje dosyası…");
    EXPECT_EQ(v.folderAction()->text(), "Kanal klasörü…");
    EXPECT_EQ(v.revealButton()->toolTip(), "Yeni kopyayı dosya yöneticisinde göster");
    m.verified = true;
    m.changed();
    EXPECT_EQ(v.messageText(), "✓ 1 kanal ayarlandı · doğrulandı\nYeni kopya: Song - Trimly -12.rpp");

    // A job's panel and the measure menu.
    m.output.reset();
    m.busy = m.applying = true;
    m.progress = Progress{Progress::Stage::writing, 3, 8};
    m.changed();
    EXPECT_EQ(v.progressText()->text(), "Yazılan: 3 / 8");
    EXPECT_EQ(v.cancelButton()->text(), "İPTAL");
    m.busy = m.applying = false;
    m.changed();
    EXPECT_EQ(v.measureAction(Measure::loudness)->text(), "Ses yüksekliği (LUFS)");
}

TEST(Turkish, TheNewPartsOfTheWindowSpeakTurkish)
{
    testkit::Scratch s;
    Model m;
    Window w(m, false);   // as snapshot mode draws it
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    Main& v = *w.main();
    EXPECT_EQ(v.customTarget()->placeholderText(), "diğer");
    EXPECT_EQ(v.copyPlanAction()->text(), "Planı kopyala");
    EXPECT_EQ(v.exportPlanAction()->text(), "Planı dışa aktar…");

    // A project without audio tracks.
    m.load(s.file("Midi.rpp", "<REAPER_PROJECT 0.1 \"7.0\" 0\n>\n"));
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_EQ(v.cardTitle()->text(), "Bu projede ses kanalı yok. MIDI ve enstrüman kanalları listelenmez.");

    // A track left out, with the level view of the others.
    m.load(appkit::stemsFolder(s));
    ASSERT_TRUE(appkit::settle(m));
    m.setIncluded("Snare.wav", false);
    ASSERT_TRUE(appkit::settle(m));
    const auto snare = std::find_if(m.rows.begin(), m.rows.end(), [](const Row& r) { return r.name == "Snare"; });
    ASSERT_NE(snare, m.rows.end());
    EXPECT_EQ(snare->skip, "seçiminle dokunulmadı");
    EXPECT_EQ(rowSummary(*snare), "Snare: ATLANAN, seçiminle dokunulmadı");

    // Applied, the copy is proven with the track left out.
    m.apply();
    ASSERT_TRUE(appkit::settle(m));
    EXPECT_TRUE(m.verified);
}

TEST(Turkish, OpenPanelsSpeakTurkishThroughout)
{
    installQtTranslation();
    for (Choice what : {Choice::project, Choice::folder}) {
        const auto panel = makeOpenPanel(what);
        EXPECT_EQ(panel->windowTitle(), "Kaydedip kapattığın projeyi ya da dışa aktardığın kanalların klasörünü seç");
        // Qt's own texts as well, from its Turkish translation.
        EXPECT_EQ(panel->findChild<QLabel*>("lookInLabel")->text(), "Arama konumu:");
        const QPushButton* accept = panel->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
        EXPECT_EQ(accept->text().remove('&'), what == Choice::folder ? "Seç" : "Aç");
    }
    EXPECT_EQ(makeOpenPanel(Choice::project)->nameFilters().value(0).section(" (", 0, 0), "DAW projeleri");
}

TEST(Turkish, LongMessagesAndFolderNamesStayReadableAtTheLeastWidth)
{
    testkit::Scratch s;
    Model m;
    Window w(m, true);
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.resize(920, 620);
    w.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(w.width(), 920);
    Main& v = *w.main();

    // A closed format's advice, one of the longest messages, shows whole.
    m.load(s.file("Mix.ptx", "x"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(m.error);
    EXPECT_TRUE(m.error->startsWith("Mix.ptx: Pro Tools proje dosyası kapalı bir format.")) << m.error->toStdString();
    const QStringList lines = v.messageLine()->lines();
    EXPECT_EQ(lines.join(' '), *m.error);
    const QRect area(v.messageLine()->mapTo(&w, QPoint(0, 0)), v.messageLine()->size());
    EXPECT_EQ(appkit::textBands(w.grab().toImage(), area, P::red).size(), size_t(lines.size()));

    // A folder whose name is not UTF-8 reads in Windows-1254, in the toolbar
    // beside every control and in the window title.
    m.error.reset();
    m.path = pathFromBytes("/p/Kar\xfd\xfe\xfdm");
    m.kindNow = Kind::folder;
    m.rows = {appkit::row("Kick", 0.5)};
    m.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(v.projectName()->lines().value(0), "Karışım");
    EXPECT_EQ(w.windowTitle(), "Karışım — Z Trimly");
    EXPECT_EQ(appkit::toolbarFault(v), "");
}
