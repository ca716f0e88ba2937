// The archive messages (ZIP and gzip) under a Turkish first preferred
// language; this binary runs with LANGUAGE=tr.
#include "archive/Gzip.h"
#include "archive/Zip.h"
#include "Engine.h"
#include "TestKit.h"
#include "ZipFixtures.h"

#include <gtest/gtest.h>

using namespace trimly;
using testkit::errorOf;

TEST(ZipInTurkish, TwoLanguageMessagesAreTurkishAndTheOthersStayEnglish)
{
    ASSERT_TRUE(preferredLanguages().value(0).startsWith("tr"));
    const Zip zip = Zip::parse(fixtures::makeZip({{.name = "a", .data = "\xFF\xFF"}}));
    EXPECT_EQ(errorOf([&] { zip.entry("Song/song.xml"); }), "Projede eksik: Song/song.xml");
    EXPECT_EQ(errorOf([&] { Zip::parse(QByteArray(40, 'z')); }), "Bu proje dosyası okunamadı.");
    EXPECT_EQ(errorOf([&] { zip.text("a"); }), "Bad text encoding");
    EXPECT_EQ(errorOf([&] { zip.u16(-1); }), "Bad project file");

    EXPECT_EQ(errorOf([&] { zip.build({}, {{QString(65536, QLatin1Char('n')), {}}}); }),
              "Proje arşivindeki bir dosya adı 65.535 bayttan uzun.");
}

TEST(GzipInTurkish, EveryMessageIsTurkish)
{
    ASSERT_TRUE(preferredLanguages().value(0).startsWith("tr"));
    testkit::Scratch s;
    const QString unreadable = QString::fromUtf8("Bu Live seti okunamadı.");
    EXPECT_EQ(errorOf([&] { readGzipText(s.path("nothing.als")); }), unreadable);
    EXPECT_EQ(errorOf([&] { readGzipText(s.folder("folder.als")); }), unreadable);
    EXPECT_EQ(errorOf([&] { readGzipText(s.file("latin.als", "<Ableton \xE9>")); }), QString::fromUtf8("Bozuk metin kodlaması"));
    EXPECT_EQ(errorOf([&] { writeGzipText(QStringLiteral("<Ableton >"), s.file("taken.als", "mine")); }),
              QString::fromUtf8("Dosya zaten var"));
    EXPECT_EQ(errorOf([&] { writeGzipText(QStringLiteral("<Ableton >"), s.path("no folder/new.als")); }),
              QString::fromUtf8("Yeni dosya yazılamadı."));
}
