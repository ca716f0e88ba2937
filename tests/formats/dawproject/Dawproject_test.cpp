#include "Context.h"
#include "Engine.h"
#include "files/NewFile.h"
#include "files/Read.h"
#include "files/TemporaryFolder.h"
#include "archive/Zip.h"
#include "audio/GainCopy.h"
#include "formats/dawproject/Dawproject.h"
#include "AudioFixtures.h"
#include "DawprojectKit.h"
#include "TestKit.h"
#include "ZipFixtures.h"

#include <QDir>
#include <QFile>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include <gtest/gtest.h>

using namespace trimly;
using testkit::named;
using testkit::rowsOf;
using namespace trimly::dawproject;
using namespace dawkit;

using testkit::errorOf;

namespace {

// TMPDIR pointed at an empty folder of the scratch for the life of the object.
class TemporaryRoot {
public:
    explicit TemporaryRoot(const testkit::Scratch& s) : old(qgetenv("TMPDIR")), where(s.folder("tmp"))
    {
        qputenv("TMPDIR", where.toUtf8());
    }
    ~TemporaryRoot() { old.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", old); }
    QStringList left() const { return listDirectory(where); }

private:
    QByteArray old;
    QString where;
};

const QString vol1 = volume("value=\"1\"");
const QString faderFormat = "fader format not supported, left untouched";
const QString notEmbedded = "audio is not embedded or unreadable, left untouched";
const QString content = "contains MIDI or video, left untouched";

// One track for every rule, in the order the rules are tested.
QString rulesProject()
{
    const QString structure =
        track("t1", "Full", volume("id=\"v1\" value=\"1\"")) +   // no max: M = 2
        track("t2", "Wide", volume("value=\"1\" max=\"4\"")) +
        track("t3", "Decibel", "<Volume unit=\"decibel\" value=\"0\" max=\"6\"/>") +
        "    <Track id=\"g\" name=\"Group\"><Channel id=\"c-g\">" + vol1 + "</Channel>\n" +
        track("t4", "Nested", volume("value=\"0.5\" max=\"0.5\"")) +   // max below 1: M = 1
        "    </Track>\n" +
        track("t5", "Empty notes", vol1) + track("t6", "Midi", vol1) + track("t7", "Video", vol1) +
        track("t8", "External", vol1) + track("t9", "Missing", vol1) +
        track("t10", "Automated", volume("id=\"v10\" value=\"1\"")) +
        track("t11", "Pre automated",
              "<Sends><Send type=\"pre\">" + volume("id=\"s11\" value=\"0.5\"") + "</Send></Sends>" + vol1) +
        track("t12", "Post automated",
              "<Sends><Send type=\"post\" destination=\"c-t19\">" + volume("id=\"s12\" value=\"0.5\"") +
                  "</Send></Sends>" + vol1) +
        track("t13", "Odd value", volume("value=\"loud\"")) + track("t14", "Down", volume("value=\"0\"")) +
        track("t15", "Silent", vol1) + "    <Track id=\"t16\" name=\"No channel\"/>\n" +
        "    <Track name=\"No id\"><Channel>" + vol1 + "</Channel></Track>\n" + track("t17", "No volume", "") +
        "    <Track id=\"t18\"><Channel id=\"c-t18\">" + vol1 + "</Channel></Track>\n" +
        track("t19", "Return", vol1) + track("t20", "No value", volume("max=\"2\"")) +
        track("t21", "Send in dB", "<Sends><Send type=\"pre\"><Volume unit=\"decibel\" value=\"-6\"/></Send></Sends>" + vol1) +
        track("t22", "Notes only", vol1) +
        track("t23", "Send without level", "<Sends><Send type=\"pre\"/></Sends>" + vol1);
    const QString half = clip("audio/half.wav");
    const QString arrangement =
        lanes("t1", clip("audio/full.wav")) + lanes("t2", clip("audio/full.wav")) + lanes("t3", clip("audio/full.wav")) +
        lanes("t4", clip("audio/full.wav")) +
        lanes("t5", half + "<Clip><Notes/></Clip><Clip><Notes><Lanes/></Notes></Clip>") +
        lanes("t6", half + "<Clip><Notes><Note key=\"60\"/></Notes></Clip>") + lanes("t7", half + "<Clip><Video/></Clip>") +
        lanes("t8", half + clip("audio/half.wav", " external=\"true\"")) + lanes("t9", half + clip("audio/none.wav")) +
        lanes("t10", half) + lanes("t11", half) + lanes("t12", half) + lanes("t13", half) + lanes("t14", half) +
        lanes("t15", clip("audio/silent.wav")) + lanes("t16", half) + lanes("t17", half) +
        // A deeper "track" binds what lies below it; audio bound to no track counts for none.
        "      <Lanes track=\"t1\"><Lanes track=\"t18\">" + half + "</Lanes></Lanes>\n" +
        "      <Lanes>" + clip("audio/silent.wav") + "</Lanes>\n" + lanes("t19", half) + lanes("t20", half) +
        lanes("t21", half) + lanes("t23", half) + "      <Lanes track=\"t22\"><Clips><Clip><Notes><Note/></Notes></Clip></Clips></Lanes>\n" +
        "      <Points><Target parameter=\"v10\"/></Points><Points><Target parameter=\"s11\"/></Points>\n"
        "      <Points><Target parameter=\"s12\"/></Points><Points/>\n";
    return project(structure, arrangement);
}

Files rulesAudio()
{
    return {{"audio/full.wav", wav(1.0f)}, {"audio/half.wav", wav(0.5f)}, {"audio/silent.wav", wav(0, 0)}};
}

} // namespace

TEST(DawprojectPlan, RefusesWhatIsNotADawproject)
{
    testkit::Scratch s;
    struct Case {
        QString path;
        QString message;
    };
    const Case cases[] = {
        {s.file("junk.dawproject", "not an archive at all"), "This project file could not be read."},
        {s.file("empty.dawproject", fixtures::makeZip({fixtures::deflatedMember("metadata.xml", "<MetaData/>")})),
         "Missing in project: project.xml"},
        {archive(s, "broken.dawproject", "<Project>\n  <Structure></Project>\n"),
         "Start-end tags mismatch (project.xml, line 2, column 16)"},
        {archive(s, "song.dawproject", "<?xml version=\"1.0\"?><Song/>"), "This is not a DAWproject file."},
        // Names in another encoding would be read as replacement characters and match the wrong entries.
        {s.file("latin1.dawproject",
                fixtures::makeZip({fixtures::deflatedMember(
                    "project.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Project><File path=\"caf\xE9.wav\"/></Project>")})),
         "Bad text encoding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(errorOf([&] { analyseProject(c.path, -12); }), c.message);
    }
    EXPECT_TRUE(analyseProject(archive(s, "bare.dawproject", "<Project/>"), -12).rows.empty());

    // A few bytes that claim more than the reader holds are refused before they are inflated.
    auto claiming = [&](const char* name, qint64 size) {
        fixtures::Member m = fixtures::deflatedMember("project.xml", "<Project/>");
        m.usize = quint32(size);
        return s.file(name, fixtures::makeZip({m}));
    };
    EXPECT_EQ(errorOf([&] { analyseProject(claiming("over.dawproject", documentLimit + 1), -12); }),
              "This project is too large to read.");
    EXPECT_EQ(errorOf([&] { analyseProject(claiming("at.dawproject", documentLimit), -12); }), "Bad project file");

    const auto turkish = testkit::runTrimly({"--plan", s.path("song.dawproject"), "-12"}, testkit::turkish());
    EXPECT_EQ(turkish.status, 1);
    EXPECT_EQ(turkish.err, testkit::errorLine(s.path("song.dawproject"), QString::fromUtf8("Bu dosya bir DAWproject dosyası değil.\n")));
}

TEST(DawprojectPlan, AppliesTheRulesInOrder)
{
    testkit::Scratch s;
    const Plan plan = analyseProject(archive(s, "Rules.dawproject", rulesProject(), rulesAudio()), -12);
    EXPECT_EQ(rowsOf(plan), QStringList({
                                "Full|",
                                "Wide|",
                                "Decibel|" + faderFormat,
                                "Nested|",
                                "Empty notes|",
                                "Midi|" + content,
                                "Video|" + content,
                                "External|" + notEmbedded,
                                "Missing|" + notEmbedded,
                                "Automated|has volume automation, left untouched",
                                "Pre automated|has an automated pre-fader send, left untouched",
                                "Post automated|",
                                "Odd value|",
                                "Down|fader fully down, left untouched",
                                "Silent|no audio or silent, left untouched",
                                "No volume|" + faderFormat,
                                "t18|",
                                "Return|other tracks play through its fader, left untouched",
                                "No value|" + faderFormat,
                                "Send in dB|" + faderFormat,
                                "Send without level|" + faderFormat,
                            }));
    // No max: M = 2, so a full-scale track stops there.
    const Row& full = named(plan, "Full");
    EXPECT_EQ(full.uid, "t1");
    EXPECT_TRUE(full.limited);
    EXPECT_NEAR(full.k, 0.5, 1e-12);
    EXPECT_NEAR(full.fresh, 2, 1e-12);
    EXPECT_EQ(full.peak, 0);
    // The volume's own max.
    EXPECT_FALSE(named(plan, "Wide").limited);
    EXPECT_NEAR(named(plan, "Wide").fresh, 1 / linear(-12), 1e-12);
    // A max below 1 counts as 1: from 0.5 the fader ends at 1.
    const Row& nested = named(plan, "Nested");
    EXPECT_TRUE(nested.limited);
    EXPECT_NEAR(nested.fresh, 1, 1e-12);
    EXPECT_NEAR(nested.k, 0.5, 1e-12);
    EXPECT_EQ(named(plan, "Odd value").old, 1);
    EXPECT_NEAR(named(plan, "Empty notes").peak, decibels(0.5), 1e-6);

    const auto turkish = testkit::runTrimly({"--plan", s.path("Rules.dawproject"), "-12"}, testkit::turkish());
    EXPECT_EQ(turkish.status, 0);
    for (const char* line : {"Decibel fader biçimi desteklenmiyor, dokunulmadı\n", "Midi MIDI ya da video var, dokunulmadı\n",
                             "External ses proje içine gömülü değil ya da okunamadı, dokunulmadı\n",
                             "Pre automated otomasyonlu pre-fader send var, dokunulmadı\n",
                             "Return başka kanallar bunun fader'ından geçiyor, dokunulmadı\n"})
        EXPECT_TRUE(turkish.out.contains(QString::fromUtf8(line))) << line << turkish.out.toStdString();
}

TEST(DawprojectPlan, OneLinkedClipAnywhereLeavesEveryTrackAlone)
{
    testkit::Scratch s;
    const QString xml = project(track("a", "Audio", vol1) + track("d", "Decibel", "<Volume unit=\"decibel\"/>"),
                                lanes("a", clip("audio/half.wav")) + lanes("d", clip("audio/half.wav")) +
                                    "      <Lanes><Clips><Clip reference=\"elsewhere\"/></Clips></Lanes>\n");
    const Plan plan = analyseProject(archive(s, "Linked.dawproject", xml, {{"audio/half.wav", wav(0.5f)}}), -12);
    EXPECT_EQ(rowsOf(plan), QStringList({"Audio|project uses linked clips, left untouched", "Decibel|" + faderFormat}));
}

TEST(DawprojectPlan, MeasuresEntriesStraightFromTheArchive)
{
    // Stored and deflated entries alike, read where they lie, each once.
    testkit::Scratch s;
    const QByteArray a = wav(0.5f), b = "tar";
    const QString path = s.file("x.dawproject", fixtures::makeZip({fixtures::deflatedMember("audio/a.wav", a),
                                                                    {.name = "audio/stored.wav", .data = wav(0.25f)},
                                                                    {.name = "audio/b.tar.gz", .data = b}}));
    const Zip zip = Zip::read(path);
    Extraction extraction(zip, path);
    Peaks peaks;
    for (const char* name : {"audio/a.wav", "audio/a.wav", "audio/stored.wav", "audio/none.wav", "audio/b.tar.gz"})
        extraction.want(name, peaks, std::nullopt);
    peaks.measureWanted();
    EXPECT_NEAR(*peaks.answer(extraction.keyOf("audio/a.wav")), 0.5, 1e-6);
    EXPECT_NEAR(*peaks.answer(extraction.keyOf("audio/stored.wav")), 0.25, 1e-6);
    EXPECT_EQ(peaks.answer(extraction.keyOf("audio/none.wav")), std::nullopt);   // not in the archive
    EXPECT_EQ(peaks.answer(extraction.keyOf("audio/b.tar.gz")), std::nullopt);   // no audio
    EXPECT_EQ(peaks.cache().size(), 2);
}

TEST(DawprojectPlan, MeasuresLargeDeflatedEntriesAsTheyAreInflatedAndNeverHalfOfOne)
{
    // 8 MiB of samples, their loudest near the end: inflated as the decoder
    // reads them. Cut short in the middle, the entry is unreadable: its
    // first half is no measure of it.
    testkit::Scratch s;
    std::vector<float> x(2 << 20, 0.01f);
    x[500] = 0.5f;
    x[x.size() - 1000] = 0.75f;
    fixtures::writeSndfile(s.path("long.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x);
    const QByteArray bytes = testkit::readAll(s.path("long.wav"));
    fixtures::Member whole{.name = "audio/whole.wav", .data = fixtures::zlibDeflate(bytes, 1, -15), .method = 8,
                           .usize = quint64(bytes.size())};
    fixtures::Member cut = whole;
    cut.name = "audio/cut.wav";
    cut.data.chop(cut.data.size() / 2);
    const QString path = s.file("long.dawproject", fixtures::makeZip({whole, cut}));
    const Zip zip = Zip::read(path);
    Extraction extraction(zip, path);
    Peaks peaks;
    for (const char* name : {"audio/whole.wav", "audio/cut.wav"})
        extraction.want(name, peaks, std::nullopt);
    peaks.measureWanted();
    EXPECT_NEAR(*peaks.answer(extraction.keyOf("audio/whole.wav")), 0.75, 1e-6);
    EXPECT_EQ(peaks.answer(extraction.keyOf("audio/cut.wav")), std::nullopt);
}

TEST(DawprojectPlan, LeavesNoTemporaryFolderBehind)
{
    testkit::Scratch s;
    const TemporaryRoot tmp(s);
    const QString path = archive(s, "Rules.dawproject", rulesProject(), rulesAudio());
    const Plan plan = analyseProject(path, -12);
    EXPECT_EQ(tmp.left(), QStringList());
    const auto [count, out] = applyProject(path, -12);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(tmp.left(), QStringList());
    QFile::remove(out);

    // A write that fails on a full disk, and one that fails building the
    // archive: no output, no working files.
    failWritesAfterForTesting(0);
    EXPECT_EQ(errorOf([&] { plan.write(); }),
              "Cannot write “" + out.mid(out.lastIndexOf('/') + 1) + "”: No space left on device");
    EXPECT_EQ(tmp.left(), QStringList());
    // The project is read where it lies: one cut short since it was analysed
    // gives no copy.
    const QByteArray original = testkit::readAll(path);
    auto rewrite = [&](const QByteArray& bytes) {
        QFile file(path);   // the same file, which the plan holds open
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    rewrite(original.left(10));
    EXPECT_EQ(errorOf([&] { plan.write(); }), "Bad project file");
    rewrite(original);
    EXPECT_EQ(tmp.left(), QStringList());
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(plan.write(), out);   // the failures left the plan as it was
    QFile::remove(out);

    // The audio is read from the archive's bytes: a temporary folder that
    // cannot be made stops neither the analysis nor the write.
    qputenv("TMPDIR", QFile::encodeName(s.file("blocker", "a file") + "/tmp"));
    const Plan again = analyseProject(path, -12);
    EXPECT_EQ(again.rows.size(), plan.rows.size());
    const QString written = again.write();
    EXPECT_EQ(written, out);
    QFile::remove(written);
}

TEST(DawprojectWrite, BakesTheGainIntoNewEntriesAndKeepsTheRestByteForByte)
{
    testkit::Scratch s;
    // Kick plays Kick.wav twice and the hat once; two Bass tracks share Bass.wav;
    // Pad shares Pad.wav with Keys, whose automated fader keeps it untouched.
    const QString xml =
        "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n"
        "<!DOCTYPE Project>\r\n"
        "<!-- exported by hand -->\r\n"
        "<Project version=\"1.0\">\r\n"
        "  <Structure>\r\n"
        "    <Track id=\"kick\" name=\"Kick &amp; Hat\">\r\n"
        "      <Channel id=\"c1\">\r\n"
        "        <Sends>\r\n"
        "          <Send type='pre' destination=\"fx\"><Volume unit=\"linear\" value='0.8' max=\"1.0\"/></Send>\r\n"
        "          <Send type=\"post\" destination=\"fx\"><Volume unit=\"linear\" value=\"0.3\" max=\"1\"/></Send>\r\n"
        "        </Sends>\r\n"
        "        <Volume id=\"v1\" unit=\"linear\" value='1' max=\"2\"/>\r\n"
        "      </Channel>\r\n"
        "    </Track>\r\n"
        "    <Track id=\"bass1\" name=\"Bass\"><Channel id=\"c2\"><Volume unit=\"linear\" value=\"0.5\"/></Channel></Track>\r\n"
        "    <Track id=\"bass2\" name=\"Bass &#x32;\"><Channel id=\"c3\"><Volume unit=\"linear\" value=\"0.5\"/></Channel></Track>\r\n"
        "    <Track id=\"pad\" name=\"Pad\"><Channel id=\"c4\"><Volume unit=\"linear\" value=\"1\"/></Channel></Track>\r\n"
        "    <Track id=\"keys\" name=\"Keys\"><Channel id=\"c5\"><Volume id=\"v5\" unit=\"linear\" value=\"1\"/></Channel></Track>\r\n"
        "    <Track id=\"fx\" name=\"FX\"><Channel id=\"fx\"><Volume unit=\"linear\" value=\"1\"/></Channel></Track>\r\n"
        "  </Structure>\r\n"
        "  <Arrangement>\r\n"
        "    <Lanes>\r\n"
        "      <Lanes track=\"kick\"><Clips>\r\n"
        "        <Clip><Audio><File path='audio/Kick.wav'/></Audio></Clip>\r\n"
        "        <Clip name=\"hat\"><Audio><File path=\"audio/R&amp;B 'hat'.flac\"/></Audio></Clip>\r\n"
        "        <Clip><Audio><File path='audio/Kick.wav'/></Audio></Clip>\r\n"
        "      </Clips></Lanes>\r\n"
        "      <Lanes track=\"bass1\"><Clips><Clip><Audio><File path=\"audio/Bass.wav\"/></Audio></Clip></Clips></Lanes>\r\n"
        "      <Lanes track=\"bass2\"><Clips><Clip><Audio><File path=\"audio/Bass.wav\"/></Audio></Clip></Clips></Lanes>\r\n"
        "      <Lanes track=\"pad\"><Clips><Clip><Audio><File path=\"audio/Pad.wav\"/></Audio></Clip></Clips></Lanes>\r\n"
        "      <Lanes track=\"keys\"><Clips><Clip><Audio><File path=\"audio/Pad.wav\"/></Audio></Clip></Clips></Lanes>\r\n"
        "      <Points><Target parameter=\"v5\"/></Points>\r\n"
        "    </Lanes>\r\n"
        "    <Markers><Marker name=\"&lt;intro&gt;\"><![CDATA[ <File path=\"audio/Kick.wav\"/> ]]></Marker></Markers>\r\n"
        "  </Arrangement>\r\n"
        "</Project>\r\n";
    testkit::Scratch a;
    std::vector<float> hat(1000, 0.01f);
    hat[500] = 0.25f;
    fixtures::writeSndfile(a.path("hat.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1000, 1, hat);
    const Files audio = {{"audio/Kick.wav", wav(0.5f)},
                         {"audio/R&B 'hat'.flac", testkit::readAll(a.path("hat.flac"))},
                         {"audio/Bass.wav", wav(0.125f)},
                         {"audio/Pad.wav", wav(0.25f)}};
    const QString path = archive(s, "Song.dawproject", xml, audio);
    const QByteArray original = testkit::readAll(path);

    const Plan plan = analyseProject(path, -12);
    EXPECT_EQ(rowsOf(plan), QStringList({"Kick & Hat|", "Bass|", "Bass 2|", "Pad|",
                                         "Keys|has volume automation, left untouched"}));
    const auto [count, out] = applyProject(path, -12);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(out, s.path("Song - Trimly -12.dawproject"));
    EXPECT_EQ(testkit::readAll(path), original);

    // Kick: peak 0.5 would take k = 0.50238, but its pre-fader send (0.8 / k)
    // may not pass its maximum 1.0: k = 0.8, the send lands on 1. Bass: 0.125
    // with the fader at 0.5. Pad: 0.25.
    EXPECT_TRUE(named(plan, "Kick & Hat").limited);
    EXPECT_DOUBLE_EQ(named(plan, "Kick & Hat").k, 0.8);
    const QByteArray expected =
        QString(xml)
            .replace("value='0.8' max=\"1.0\"", "value='1' max=\"1.0\"")
            .replace("<Volume id=\"v1\" unit=\"linear\" value='1'", "<Volume id=\"v1\" unit=\"linear\" value='1.25'")
            .replace("<File path='audio/Kick.wav'/>", "<File path='audio/trimly-1-Kick.wav'/>")
            .replace("audio/R&amp;B 'hat'.flac", "audio/trimly-2-R&amp;B 'hat'.wav")
            .replace("<Channel id=\"c2\"><Volume unit=\"linear\" value=\"0.5\"/>",
                     "<Channel id=\"c2\"><Volume unit=\"linear\" value=\"0.24881698159594\"/>")
            .replace("<Channel id=\"c3\"><Volume unit=\"linear\" value=\"0.5\"/>",
                     "<Channel id=\"c3\"><Volume unit=\"linear\" value=\"0.24881698159594\"/>")
            .replace("<Lanes track=\"bass1\"><Clips><Clip><Audio><File path=\"audio/Bass.wav\"",
                     "<Lanes track=\"bass1\"><Clips><Clip><Audio><File path=\"audio/trimly-3-Bass.wav\"")
            .replace("<Lanes track=\"bass2\"><Clips><Clip><Audio><File path=\"audio/Bass.wav\"",
                     "<Lanes track=\"bass2\"><Clips><Clip><Audio><File path=\"audio/trimly-4-Bass.wav\"")
            .replace("<Channel id=\"c4\"><Volume unit=\"linear\" value=\"1\"/>",
                     "<Channel id=\"c4\"><Volume unit=\"linear\" value=\"0.99526792638374\"/>")
            .replace("<Lanes track=\"pad\"><Clips><Clip><Audio><File path=\"audio/Pad.wav\"",
                     "<Lanes track=\"pad\"><Clips><Clip><Audio><File path=\"audio/trimly-5-Pad.wav\"")
            .toUtf8();
    ASSERT_NE(expected, xml.toUtf8());
    const auto written = entries(out);
    QStringList names;
    for (const auto& [name, bytes] : written)
        names << name;
    // Old entries go unless a clip still plays them: Pad.wav stays for Keys.
    EXPECT_EQ(names, QStringList({"metadata.xml", "project.xml", "audio/Pad.wav", "audio/trimly-1-Kick.wav",
                                  "audio/trimly-2-R&B 'hat'.wav", "audio/trimly-3-Bass.wav", "audio/trimly-4-Bass.wav",
                                  "audio/trimly-5-Pad.wav"}));
    ASSERT_EQ(written.size(), 8u);
    EXPECT_EQ(written[1].second, expected);
    EXPECT_EQ(written[2].second, audio[3].second);
    struct Expect {
        float peak;
        double k;
    };
    const double kick = named(plan, "Kick & Hat").k, bass = named(plan, "Bass").k, pad = named(plan, "Pad").k;
    const Expect peaks[] = {{0.5f, kick}, {0.25f, kick}, {0.125f, bass}, {0.125f, bass}, {0.25f, pad}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[qsizetype(i) + 3].toStdString());
        const Sound copy = sound(written[i + 3].second);
        EXPECT_EQ(copy.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ(copy.frames, 1000);
        EXPECT_NEAR(copy.peak, peaks[i].peak * peaks[i].k, 1e-6);
    }
    if (const auto unzip = fixtures::runTool("unzip", {"-tq", out}, s.path())) {
        EXPECT_EQ(unzip->status, 0) << unzip->out.toStdString();
    }
}

TEST(DawprojectWrite, SetsTheFaderAndTakesPreFaderSendsBack)
{
    testkit::Scratch s;
    const QString xml = project(
        track("a", "A",
              "<Sends>"
              "<Send type=\"pre\">" + volume("value=\"0.8\" max=\"2.0\"") + "</Send>"
              "<Send type=\"pre\">" + volume("value=\"0.3\" max=\"1\"") + "</Send>"
              "<Send type=\"pre\">" + volume("value=\"0.9\"") + "</Send>"
              "<Send type=\"post\">" + volume("value=\"0.8\" max=\"1.0\"") + "</Send>"
              "<Send>" + volume("value=\"0.7\" max=\"1.0\"") + "</Send>"
              "</Sends>" + volume("value=\"unity\"")),   // not a number: counts as 1
        lanes("a", clip("audio/full.wav")));
    // Full scale to -6.02 dB: k = 0.5.
    const auto [count, out] = applyProject(archive(s, "Sends.dawproject", xml, {{"audio/full.wav", wav(1.0f)}}),
                                           decibels(0.5));
    EXPECT_EQ(count, 1);
    const QByteArray written = entries(out)[1].second;
    EXPECT_EQ(differingValues(xml.toUtf8(), written), 5);
    const QString text = QString::fromUtf8(written);
    EXPECT_TRUE(text.contains("<Send type=\"pre\"><Volume unit=\"linear\" value=\"1.6\" max=\"2.0\"/></Send>"));
    EXPECT_TRUE(text.contains("<Send type=\"pre\"><Volume unit=\"linear\" value=\"0.6\" max=\"1\"/></Send>"));
    EXPECT_TRUE(text.contains("<Send type=\"pre\"><Volume unit=\"linear\" value=\"1.8\"/></Send>"));
    EXPECT_TRUE(text.contains("<Send type=\"post\"><Volume unit=\"linear\" value=\"0.8\" max=\"1.0\"/></Send>"));
    EXPECT_TRUE(text.contains("<Send><Volume unit=\"linear\" value=\"0.7\" max=\"1.0\"/></Send>"));
    EXPECT_TRUE(text.contains("</Sends><Volume unit=\"linear\" value=\"2\"/>"));
    EXPECT_TRUE(text.contains("<File path=\"audio/trimly-1-full.wav\"/>"));
}

TEST(DawprojectWrite, KeepsPreFaderSendsAtOrBelowTheirMaximum)
{
    // Full scale to -6.02 dB asks for k = 0.5, which would double every
    // pre-fader send; the highest allowed k wins and the row says limit.
    struct Case {
        const char* what;
        const char* sends;
        double k;
        const char* written;   // the first send as written
    };
    const Case cases[] = {
        {"room for the send", "value=\"0.4\" max=\"1\"", 0.5, "value=\"0.8\" max=\"1\""},
        {"send lands on its maximum", "value=\"0.8\" max=\"1.000000\"", 0.8, "value=\"1\" max=\"1.000000\""},
        {"the lowest room wins", "value=\"0.6\" max=\"1\"/></Send><Send type=\"pre\"><Volume unit=\"linear\" value=\"0.9\" max=\"1\"", 0.9,
         "value=\"0.66666666666667\" max=\"1\""},
        {"send already above it", "value=\"1.5\" max=\"1\"", 1.0, "value=\"1.5\" max=\"1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::Scratch s;
        const QString xml = project(track("a", "A",
                                          QString("<Sends><Send type=\"pre\"><Volume unit=\"linear\" %1/></Send></Sends>").arg(c.sends) +
                                              volume("value=\"1\" max=\"2\"")),
                                    lanes("a", clip("audio/full.wav")));
        const QString path = archive(s, "Sends.dawproject", xml, {{"audio/full.wav", wav(1.0f)}});
        const Plan plan = analyseProject(path, decibels(0.5));
        ASSERT_EQ(plan.rows.size(), 1u);
        EXPECT_DOUBLE_EQ(plan.rows[0].k, c.k);
        EXPECT_EQ(plan.rows[0].limited, c.k != 0.5);
        if (c.k == 1.0)
            continue;   // nothing to write
        const auto [count, out] = applyProject(path, decibels(0.5));
        ASSERT_EQ(count, 1);
        const QString text = QString::fromUtf8(entries(out)[1].second);
        EXPECT_TRUE(text.contains(QString("<Send type=\"pre\"><Volume unit=\"linear\" %1/>").arg(c.written))) << text.toStdString();
    }
}

TEST(DawprojectWrite, NeverNamesANewEntryLikeOneTheArchiveHolds)
{
    // A file processed before is in the archive as trimly-1-kick.wav and an
    // untouched track still plays it; the new copy of kick.wav takes the next
    // free number, and the old entry keeps its contents.
    testkit::Scratch s;
    const QByteArray earlier = wav(0.25f);
    const QString xml = project(track("a", "Kick", vol1) + track("b", "Old kick", volume("id=\"vb\" value=\"1\"")) +
                                    track("c", "Snare", vol1),
                                lanes("a", clip("audio/kick.wav")) + lanes("b", clip("audio/trimly-1-kick.wav")) +
                                    lanes("c", clip("snare.wav")) + "      <Points><Target parameter=\"vb\"/></Points>\n");
    const QString path = archive(s, "Again.dawproject", xml,
                                 {{"audio/kick.wav", wav(0.5f)}, {"audio/trimly-1-kick.wav", earlier},
                                  {"audio/trimly-2-snare.wav", "not audio"}, {"snare.wav", wav(0.5f)}});
    const auto [count, out] = applyProject(path, -12);
    EXPECT_EQ(count, 2);
    const auto written = entries(out);
    QStringList names;
    for (const auto& [name, bytes] : written)
        names << name;
    EXPECT_EQ(names, QStringList({"metadata.xml", "project.xml", "audio/trimly-1-kick.wav", "audio/trimly-2-snare.wav",
                                  "audio/trimly-2-kick.wav", "audio/trimly-3-snare.wav"}));
    EXPECT_EQ(written[2].second, earlier);
    EXPECT_EQ(written[3].second, "not audio");
    const QString text = QString::fromUtf8(written[1].second);
    EXPECT_TRUE(text.contains(lanes("a", clip("audio/trimly-2-kick.wav"))));
    EXPECT_TRUE(text.contains(lanes("b", clip("audio/trimly-1-kick.wav"))));
    EXPECT_TRUE(text.contains(lanes("c", clip("audio/trimly-3-snare.wav"))));
}

TEST(DawprojectWrite, NamesNewEntriesAfterTheOldFile)
{
    EXPECT_EQ(newEntryName(3, "audio/Kick.flac"), "audio/trimly-3-Kick.wav");
    EXPECT_EQ(newEntryName(1, "Kick"), "audio/trimly-1-Kick.wav");
    EXPECT_EQ(newEntryName(12, "a/b.c/Take.one.aif"), "audio/trimly-12-Take.one.wav");
}

TEST(DawprojectPlan, GivesTheSameRowsAndBytesOneAtATimeAndAtOnce)
{
    testkit::Scratch s;
    const TemporaryRoot tmp(s);
    testkit::expectSameOneAtATimeAndAtOnce(archive(s, "Rules.dawproject", rulesProject(), rulesAudio()), -12);
    EXPECT_EQ(tmp.left(), QStringList());
}

TEST(DawprojectWrite, WritesTheArchiveThatItsContentsHeldWholeWouldMake)
{
    // Stems of every kind the write meets: a stored 24-bit WAVE and a
    // deflated FLAC whose copies go in as stored blocks, a small float WAVE
    // (deflated whole), a stem that starts silent (compressed as it streams)
    // and a WavPack file whose length FFmpeg only estimates. The archive,
    // written as the copies are made, is byte for byte the one made in
    // memory from writeGainCopy's files.
    testkit::Scratch s;
    auto stem = [&](const QString& name, int format, int channels, int64_t frames, float peak, int64_t silent = 0) {
        auto x = fixtures::notes(frames, channels, 48000);
        float top = 0;
        for (float v : x)
            top = std::max(top, std::fabs(v));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = i < size_t(silent * channels) ? 0 : x[i] * peak / top;
        const QString path = s.path("src/" + name.mid(name.lastIndexOf('/') + 1));
        if (format)
            fixtures::writeSndfile(path, format, 48000, channels, x);
        else
            fixtures::encodeFfmpeg(path, "wavpack", "wv", 48000, channels, x);
        return testkit::readAll(path);
    };
    QDir().mkpath(s.path("src"));
    struct Stem { QString id, entry; QByteArray bytes; bool stored; };
    const std::vector<Stem> stems{
        {"drums", "audio/Drums.wav", stem("audio/Drums.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 150000, 0.5f), true},
        {"bass", "audio/Bass.flac", stem("audio/Bass.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 300000, 0.7f), false},
        {"pad", "audio/Pad.wav", stem("audio/Pad.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 20000, 0.2f), false},
        {"vox", "audio/Vox.wav", stem("audio/Vox.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 200000, 0.6f, 150000), true},
        {"keys", "audio/Keys.wv", stem("audio/Keys.wv", 0, 1, 300000, 0.3f), true},
    };
    QString structure, arrangement;
    std::vector<fixtures::Member> members{fixtures::deflatedMember("metadata.xml", "<MetaData/>")};
    for (const Stem& t : stems) {
        structure += track(t.id, t.id, volume("value=\"0.5\" max=\"4\""));
        arrangement += lanes(t.id, clip(t.entry));
        members.push_back(t.stored ? fixtures::Member{.name = t.entry.toUtf8(), .data = t.bytes}
                                   : fixtures::deflatedMember(t.entry.toUtf8(), t.bytes));
    }
    members.insert(members.begin() + 1, fixtures::deflatedMember("project.xml", project(structure, arrangement).toUtf8()));
    const QString path = s.file("Stems.dawproject", fixtures::makeZip(members));
    const QByteArray before = testkit::readAll(path);

    const Plan plan = analyseProject(path, -12);
    const std::vector<Row> adjusted = adjustedRows(plan.rows);
    ASSERT_EQ(adjusted.size(), stems.size());
    const QString out = plan.write();
    EXPECT_EQ(testkit::readAll(path), before);

    // The same archive made whole in memory, as the write did before it streamed.
    const Zip source = Zip::read(path);
    const Zip written = Zip::read(out);
    ZipAdditions additions;
    QSet<QString> removals;
    for (size_t i = 0; i < adjusted.size(); ++i) {
        const Stem& t = *std::find_if(stems.begin(), stems.end(), [&](const Stem& x) { return x.id == adjusted[i].uid; });
        const QString in = s.file("work/in" + QString::number(i) + t.entry.mid(t.entry.lastIndexOf('.')), t.bytes);
        const QString copy = s.path("work/out" + QString::number(i) + ".wav");
        writeGainCopy(in, copy, adjusted[i].k);
        additions.emplace_back(newEntryName(int(i) + 1, t.entry), testkit::readAll(copy));
        removals.insert(t.entry);
    }
    const QByteArray expected = source.build({{"project.xml", written.data(written.entry("project.xml"))}}, additions, removals);
    EXPECT_EQ(testkit::readAll(out), expected);
    // Entry by entry: every CRC and size as the contents say.
    for (const ZipEntry& e : written.entries) {
        SCOPED_TRACE(e.name().toStdString());
        const QByteArray data = written.data(e);
        EXPECT_EQ(e.usize, quint32(data.size()));
        EXPECT_EQ(e.crc, fixtures::crcOf(data));
    }
    QFile::remove(out);

    // A stop asked while the copies are made leaves neither a copy nor a staging file.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    Context context;
    context.cancelled = stop;
    context.progress = [stop](const Progress& p) {
        if (p.stage == Progress::Stage::writing && p.done >= 1)
            *stop = true;
    };
    const Plan stopped = analyseProject(path, -12, 6, context);
    EXPECT_EQ(errorOf([&] { stopped.write(); }), "Cancelled.");
    EXPECT_EQ(QDir(s.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Stems.dawproject"});
}
