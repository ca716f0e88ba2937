#include "Engine.h"
#include "archive/Zip.h"
#include "formats/studio/Studio.h"
#include "text/Numbers.h"
#include "TestKit.h"
#include "ZipFixtures.h"
#include "AudioFixtures.h"
#include "Context.h"

#include <sndfile.h>
#include <cmath>

#include <QDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace trimly;
using fixtures::Member;
using testkit::errorOf;

namespace {

const QString songName = "Song/song.xml";
const QString mixerName = "Devices/audiomixer.xml";
const QString poolName = "Song/mediapool.xml";

Member doc(const QString& name, const QString& text)
{
    return fixtures::deflatedMember(name.toUtf8(), text.toUtf8());
}

// A song archive: the three documents, deflated, then `more`.
QString writeSong(const testkit::Scratch& s, const QString& file, const QString& song, const QString& mixer,
                  const QString& pool, const std::vector<Member>& more = {})
{
    std::vector<Member> members{doc(songName, song), doc(mixerName, mixer), doc(poolName, pool)};
    members.insert(members.end(), more.begin(), more.end());
    return s.file(file, fixtures::makeZip(members));
}

// An audio track on channel `uid` (none when empty) holding `body`.
QString track(const QString& name, const QString& uid, const QString& body, const QString& type = "Audio")
{
    return "<MediaTrack mediaType=\"" + type + "\" name=\"" + name + "\">" +
           (uid.isEmpty() ? QString() : "<UID x:id=\"channelID\" uid=\"" + uid + "\"/>") + body + "</MediaTrack>\n";
}

QString event(const QString& clip)
{
    return "<AudioEvent clipID=\"" + clip + "\"/>";
}

QString channel(const QString& uid, const QString& attributes = "gain=\"1\"")
{
    return "<AudioTrackChannel " + attributes + "><UID x:id=\"uniqueID\" uid=\"" + uid + "\"/></AudioTrackChannel>\n";
}

QString clip(const QString& id, const QString& peak)
{
    return "<AudioClip mediaID=\"" + id + "\" peak=\"" + peak + "\"/>\n";
}

// `text` with its one occurrence of `from` replaced by `to`.
QString swapOnce(QString text, const QString& from, const QString& to)
{
    EXPECT_EQ(text.count(from), 1) << from.toStdString();
    return text.replace(from, to);
}

QStringList rowLines(const Plan& plan)
{
    QStringList lines;
    for (const Row& r : plan.rows)
        lines << r.name + "|" + r.uid + "|" + r.skip.value_or("");
    return lines;
}

// Every entry but the two documents keeps its stored bytes, CRC, sizes and method.
void expectOthersCopied(const Zip& before, const Zip& after)
{
    ASSERT_EQ(before.entries.size(), after.entries.size());
    for (size_t i = 0; i < before.entries.size(); ++i) {
        const ZipEntry& a = before.entries[i];
        const ZipEntry& b = after.entries[i];
        SCOPED_TRACE(a.name().toStdString());
        EXPECT_EQ(a.name(), b.name());
        if (a.name() == songName || a.name() == mixerName) {
            EXPECT_EQ(b.method, 8);
            continue;
        }
        EXPECT_EQ(before.rawData(a), after.rawData(b));
        EXPECT_EQ(a.crc, b.crc);
        EXPECT_EQ(a.usize, b.usize);
        EXPECT_EQ(a.method, b.method);
    }
}

#define EXPECT_UNZIP_ACCEPTS(path)                                                                 \
    do {                                                                                           \
        const auto run = fixtures::runTool("unzip", {"-tq", path}, QDir::tempPath());              \
        if (!run)                                                                                  \
            GTEST_SKIP() << "unzip is not installed";                                              \
        EXPECT_EQ(run->status, 0) << run->out.toStdString();                                       \
    } while (false)

} // namespace

TEST(StudioSong, TheSmallestSongGetsItsRowAndItsGoldenRewrite)
{
    testkit::Scratch s;
    const QString song = "<MediaTrack mediaType=\"Audio\" name=\"Bass\"><UID x:id=\"channelID\" uid=\"c\"/>"
                         "<AudioEvent clipID=\"m\"/></MediaTrack>";
    const QString mixer = "<AudioTrackChannel gain=\"1\"><UID x:id=\"uniqueID\" uid=\"c\"/></AudioTrackChannel>";
    const QString pool = "<AudioClip mediaID=\"m\" peak=\"0.5\"/>";
    const QString path = writeSong(s, "Small.song", song, mixer, pool);
    const QByteArray original = testkit::readAll(path);

    const Plan plan = analyseProject(path, -12);
    ASSERT_EQ(plan.rows.size(), 1u);
    const Row& row = plan.rows[0];
    EXPECT_EQ(row.name, "Bass");
    EXPECT_EQ(row.uid, "c");
    EXPECT_EQ(row.range, (Range{0, song.size()}));
    EXPECT_FALSE(row.skip);
    EXPECT_NEAR(row.peak, -6.0206, 1e-4);
    EXPECT_NEAR(row.k, 0.502377, 1e-6);
    EXPECT_EQ(row.old, 1);
    EXPECT_NEAR(row.fresh, 1.990536, 1e-6);
    EXPECT_FALSE(row.limited);

    const auto [count, out] = applyProject(path, -12);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out, s.path("Small - Trimly -12.song"));
    EXPECT_EQ(testkit::readAll(path), original);
    const Zip before = Zip::read(path);
    const Zip after = Zip::read(out);
    EXPECT_EQ(after.text(songName), "<MediaTrack mediaType=\"Audio\" name=\"Bass\"><UID x:id=\"channelID\" uid=\"c\"/>"
                                    "<AudioEvent clipID=\"m\"><Attributes x:id=\"volumeCurve\" level=\"0.502377286301916\"/>"
                                    "</AudioEvent></MediaTrack>");
    EXPECT_EQ(after.text(mixerName),
              "<AudioTrackChannel gain=\"1.99053585276749\"><UID x:id=\"uniqueID\" uid=\"c\"/></AudioTrackChannel>");
    expectOthersCopied(before, after);
    EXPECT_UNZIP_ACCEPTS(out);

    // Nothing is replaced: a second apply takes the next name.
    EXPECT_EQ(applyProject(path, -12).second, s.path("Small - Trimly -12 (2).song"));
}

TEST(StudioPlan, ListsAudioTracksWithAChannelAndEvents)
{
    testkit::Scratch s;
    const QString song =
        "<Song>\n<FolderTrack name=\"Drums\"><UID x:id=\"channelID\" uid=\"f\"/>" + event("m") + "</FolderTrack>\n" +
        track("Synth", "c1", event("m"), "Music") +
        "<MediaTrack name=\"No type\"><UID x:id=\"channelID\" uid=\"c1\"/>" + event("m") + "</MediaTrack>\n" +
        track("Lower case", "c1", event("m"), "audio") +
        track("No channel id", "", event("m")) +
        track("Not in the mixer", "nowhere", event("m")) +
        track("No events", "c1", "<List x:id=\"Events\"/>") +
        track("Bass &amp; Keys", "c1", event("m")) +
        "<MediaTrack mediaType=\"Audio\"><UID x:id=\"channelID\" uid=\"c2\"/>" + event("m") + "</MediaTrack>\n" +
        track("&amp;lt;Pad&#38;", "c3", "<AudioEvent clipID=\"m\">\n</AudioEvent>") + "</Song>\n";
    const QString mixer = channel("c1") + channel("c2") + channel("c3") + channel("f");
    const Plan plan = analyseProject(writeSong(s, "Rules.song", song, mixer, clip("m", "0.5")), -12);
    EXPECT_EQ(rowLines(plan), QStringList({"Bass & Keys|c1|", "?|c2|", "&lt;Pad&|c3|"}));

    const Plan none = analyseProject(writeSong(s, "None.song", track("Synth", "c1", event("m"), "Music"), mixer, ""), -12);
    EXPECT_TRUE(none.rows.empty());
}

TEST(StudioPlan, TakesPeaksFromClipsAndEventLevelsAndTestsTheReasonsInOrder)
{
    testkit::Scratch s;
    const QString volume = "<AutomationRegion><Attributes x:id=\"target\" id=\"AudioTrackChannel/volume\"/>"
                           "<Url x:id=\"envelope\" url=\"media:///Envelopes/";
    const QString noPeak = "no peak data or silent, left untouched";
    const QString down = "fader fully down, left untouched";
    struct Track {
        QString name, fader, body, skip;
    };
    const Track tracks[] = {
        {"Unknown clip", "gain=\"1\"", event("m5") + event("nowhere"), noPeak},
        {"Silent clip", "gain=\"1\"", event("zero"), noPeak},
        {"Clip without peak", "gain=\"1\"", event("nopeak"), noPeak},
        {"Unreadable peak", "gain=\"1\"", event("text"), noPeak},
        {"Down", "gain=\"0\"", event("m5"), down},
        {"Below zero", "gain=\"-0.5\"", event("m5"), down},
        {"Down and unknown", "gain=\"0\"", event("nowhere"), noPeak},
        {"Gain abc", "pan=\"0.5\" gain=\"abc\"", event("m5"), ""},
        {"Levels", "gain=\"1\"",
         "<AudioEvent clipID=\"m8\"><Attributes x:id=\"volumeCurve\" level=\"0.5\"/></AudioEvent>" + event("m3"), ""},
        {"Muted events", "gain=\"1\"", "<AudioEvent clipID=\"m8\"><Attributes x:id=\"volumeCurve\" level=\"0\"/></AudioEvent>",
         noPeak},
        {"Automated", "gain=\"0\"", event("nowhere") + volume + "vol.envelopex\"/></AutomationRegion>",
         "has volume automation, left untouched"},
        {"Empty envelope", "gain=\"1\"", event("m5") + volume + "empty.envelopex\"/></AutomationRegion>", ""},
        {"Other parameter", "gain=\"1\"",
         event("m5") + "<AutomationRegion><Url url=\"media:///Envelopes/vol.envelopex\"/></AutomationRegion>", ""},
        {"Loud", "", event("full"), ""},
        {"Quarter", "gain=\"1\"", event("quarter"), ""},
        {"Later clip wins", "gain=\"1\"", event("twice"), ""},
    };
    QString song, mixer;
    QStringList expected;
    for (const Track& t : tracks) {
        const QString uid = "t" + QString::number(expected.size());
        song += track(t.name, uid, t.body);
        mixer += channel(uid, t.fader);
        expected << t.name + "|" + uid + "|" + t.skip;
    }
    const QString pool = clip("m5", "0.5") + clip("m8", "0.8") + clip("m3", "0.3") + clip("zero", "0") +
                         "<AudioClip mediaID=\"nopeak\"/>\n" + clip("text", "loud") + clip("full", "1.0") +
                         clip("quarter", "0.25") + clip("twice", "0.9") + clip("twice", "0.125") +
                         "<AudioClip peak=\"0.5\"/>\n";
    const std::vector<Member> envelopes{
        doc("Envelopes/vol.envelopex", "{\"events[]\":[[0,0.5],[4,1]]}"),
        doc("Envelopes/empty.envelopex", "{\"id\":\"x\",\"events[]}"),
    };
    const Plan plan = analyseProject(writeSong(s, "Peaks.song", song, mixer, pool, envelopes), -12);
    EXPECT_EQ(rowLines(plan), expected);

    struct Case {
        size_t row;
        double peak, k, fresh;
        bool limited;
    };
    const Case cases[] = {
        {7, 0.5, linear(-12) / 0.5, 0.5 / linear(-12), false},      // gain="abc" reads as 1
        {8, 0.4, linear(-12) / 0.4, 0.4 / linear(-12), false},      // 0.8 x 0.5 beats 0.3 x 1
        {13, 1.0, 0.31622776601683794, 3.1622776601683795, true},   // no gain: 1, stopped at +10 dB
        {14, 0.25, 1.0047545726038, 0.99526792638374, false},
        {15, 0.125, linear(-12) / 0.125, 0.125 / linear(-12), false},
    };
    ASSERT_EQ(plan.rows.size(), std::size(tracks));
    for (const Case& c : cases) {
        const Row& r = plan.rows[c.row];
        SCOPED_TRACE(r.name.toStdString());
        EXPECT_NEAR(r.peak, decibels(c.peak), 1e-9);
        EXPECT_NEAR(r.k, c.k, 1e-12);
        EXPECT_EQ(r.old, 1);
        EXPECT_NEAR(r.fresh, c.fresh, 1e-12);
        EXPECT_EQ(r.limited, c.limited);
    }
    // Skipped rows keep the defaults.
    EXPECT_EQ(plan.rows[4].k, 1);
    EXPECT_EQ(plan.rows[4].old, 1);
}

TEST(StudioPlan, SaysWhatIsWrongWithTheArchive)
{
    testkit::Scratch s;
    const QString song = track("Bass", "c", event("m"));
    auto archive = [&](const char* file, const std::vector<Member>& members) {
        return s.file(file, fixtures::makeZip(members));
    };
    const QString automated =
        track("Bass", "c", event("m") + "<AutomationRegion><Attributes x:id=\"target\" id=\"AudioTrackChannel/volume\"/>"
                                        "<Url x:id=\"envelope\" url=\"media:///Automation/a.envelopex\"/></AutomationRegion>");
    Member odd = doc("Automation/a.envelopex", "x");
    odd.method = 12;
    struct Case {
        QString path;
        QString message;
    };
    const Case cases[] = {
        {s.file("Text.song", "not an archive at all"), "This project file could not be read."},
        {archive("NoSong.song", {doc(mixerName, channel("c")), doc(poolName, "")}), "Missing in project: Song/song.xml"},
        // The mixer is read before the pool.
        {archive("Bare.song", {doc(songName, song)}), "Missing in project: Devices/audiomixer.xml"},
        {archive("NoPool.song", {doc(songName, song), doc(mixerName, channel("c"))}), "Missing in project: Song/mediapool.xml"},
        {archive("Latin1.song", {doc(songName, song), Member{.name = mixerName.toUtf8(), .data = "<a name=\"\xE9\"/>"},
                                 doc(poolName, "")}),
         "Bad text encoding"},
        {archive("Method.song", {doc(songName, automated), doc(mixerName, channel("c")), doc(poolName, ""), odd}),
         "Unsupported compression"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(errorOf([&] { analyseProject(c.path, -12); }), c.message);
    }
    // An envelope that no region names is never read.
    const QString unread = archive("Unread.song", {doc(songName, song), doc(mixerName, channel("c")), doc(poolName, ""), odd});
    EXPECT_EQ(analyseProject(unread, -12).rows.size(), 1u);
}

TEST(StudioPlan, RefusesDocumentsThatDeclareMoreThanItHolds)
{
    // The documents' declared sizes count together, before anything is
    // inflated: a few bytes that claim a gigabyte of text are refused at once.
    testkit::Scratch s;
    auto claiming = [](const QString& name, const QString& text, qint64 size) {
        Member m = doc(name, text);
        m.usize = quint32(size);
        return m;
    };
    const QString song = track("Bass", "c", event("m"));
    const Member mixer = doc(mixerName, channel("c"));
    const Member pool = doc(poolName, clip("m", "0.5"));
    const qint64 rest = qint64(*mixer.usize) + *pool.usize;
    const QString over = s.file("Over.song", fixtures::makeZip({claiming(songName, song, studio::documentsLimit - rest + 1),
                                                                mixer, pool}));
    EXPECT_EQ(errorOf([&] { analyseProject(over, -12); }), "This project is too large to read.");
    // At the limit the song is inflated, and its stream is short of what it claims.
    const QString at = s.file("At.song", fixtures::makeZip({claiming(songName, song, studio::documentsLimit - rest),
                                                            mixer, pool}));
    EXPECT_EQ(errorOf([&] { analyseProject(at, -12); }), "Bad project file");
    // ZIP64 sizes near 2^64 are as much too large: their sum does not run over.
    Member endless = doc(songName, song);
    endless.usize = ~quint64(0) - 1000;
    endless.zip64 = true;
    Member endlessPool = pool;
    endlessPool.usize = 5000;
    endlessPool.zip64 = true;
    const QString wrapped = s.file("Wrapped.song", fixtures::makeZip({endless, mixer, endlessPool}));
    EXPECT_EQ(errorOf([&] { analyseProject(wrapped, -12); }), "This project is too large to read.");
    const auto turkish = testkit::runTrimly({"--plan", over, "-12"}, testkit::turkish());
    EXPECT_EQ(turkish.status, 1);
    EXPECT_EQ(turkish.err, testkit::errorLine(over, QString::fromUtf8("Bu proje okunamayacak kadar büyük.\n")));
}

TEST(StudioPlan, FindsEachChannelByTheFirstIdAfterItsTag)
{
    const QString uid = "<UID x:id=\"uniqueID\" uid=\"%1\"/>";
    const QString mixer = "<AudioTrackChannel name=\"first\">" + uid.arg("a") + "</AudioTrackChannel>"   // 0
                          "<AudioTrackChannel name=\"again\">" + uid.arg("a") + "</AudioTrackChannel>"   // 1: wins "a"
                          "<AudioTrackChannel name=\"bare 1\"></AudioTrackChannel>"                     // 2
                          "<AudioTrackChannel name=\"bare 2\"/>"                                        // 3: wins "b"
                          "<AudioGroupChannel>" + uid.arg("b") + "</AudioGroupChannel>"
                          "<AudioTrackChannel name=\"c\">" + uid.arg("c") + "</AudioTrackChannel>"       // 4
                          "<AudioTrackChannel name=\"last\"><UID x:id=\"trackID\" uid=\"t\"/></AudioTrackChannel>";
    std::vector<QString> tags;
    for (const Match& m : allMatches(studio::patterns().channel, mixer))
        tags.push_back(textOf(mixer, m[0]));
    const auto channels = studio::mixerChannels(mixer);
    ASSERT_EQ(channels.size(), 3);
    EXPECT_EQ(textOf(mixer, channels["a"]), tags[1]);
    EXPECT_EQ(textOf(mixer, channels["b"]), tags[3]);
    EXPECT_EQ(textOf(mixer, channels["c"]), tags[4]);
}

TEST(StudioWrite, ScalesEventLevels)
{
    struct Case {
        const char* what;
        QString event;
        double k;
        QString expected;
    };
    const QString curve = "<Attributes x:id=\"volumeCurve\" ";
    const Case cases[] = {
        {"an empty event gains content", "<AudioEvent clipID=\"c1\"/>", 0.5,
         "<AudioEvent clipID=\"c1\">" + curve + "level=\"0.5\"/></AudioEvent>"},
        {"a curve becomes the last child", "<AudioEvent clipID=\"c\">\n\t<Attributes x:id=\"fadeIn\" length=\"1\"/>\n</AudioEvent>", 2,
         "<AudioEvent clipID=\"c\">\n\t<Attributes x:id=\"fadeIn\" length=\"1\"/>\n" + curve + "level=\"2\"/></AudioEvent>"},
        {"a level multiplies", "<AudioEvent clipID=\"c\">" + curve + "shape=\"1\" level=\"0.8\" mode=\"2\"/><Fade/></AudioEvent>", 0.5,
         "<AudioEvent clipID=\"c\">" + curve + "shape=\"1\" level=\"0.4\" mode=\"2\"/><Fade/></AudioEvent>"},
        {"a tab before the level becomes a space", "<AudioEvent>" + curve + "\tlevel=\"1\"/></AudioEvent>", 3.1622776601683795,
         "<AudioEvent>" + curve + " level=\"3.16227766016838\"/></AudioEvent>"},
        {"a curve without level gets one", "<AudioEvent>" + curve + "shape=\"1\"/></AudioEvent>", 0.25,
         "<AudioEvent>" + curve + "shape=\"1\" level=\"0.25\"/></AudioEvent>"},
        {"an open curve tag gets one", "<AudioEvent>" + curve + "shape=\"1\"><Point/></Attributes></AudioEvent>", 0.25,
         "<AudioEvent>" + curve + "shape=\"1\" level=\"0.25\"><Point/></Attributes></AudioEvent>"},
        {"an unreadable level counts as 1", "<AudioEvent>" + curve + "level=\"loud\"/></AudioEvent>", 0.5,
         "<AudioEvent>" + curve + "level=\"0.5\"/></AudioEvent>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(studio::scaleEventLevel(c.event, c.k), c.expected);
    }
}

TEST(StudioWrite, EditsOnlyAdjustedTracksAndTheirChannels)
{
    testkit::Scratch s;
    // A character outside the BMP first: every range counts two code units for it.
    const QString kickEvents = "<AudioEvent clipID=\"k\" start=\"0\"><Attributes x:id=\"volumeCurve\" level=\"0.8\"/></AudioEvent>"
                               "\n\t<AudioEvent clipID=\"k2\" start=\"4\"/>";
    const QString song = "<Song title=\"\U0001D11E\">\n" + track("Down", "down", event("k")) +
                         track("\U0001D11E Kick", "kick", kickEvents) +
                         track("On target", "even", event("even")) +
                         track("Snare", "snare", "<AudioEvent clipID=\"s\">\n</AudioEvent>") + "</Song>\n";
    const QString mixer = "<Mixer>\n" + channel("snare", "label=\"Snare\"") + channel("even") +
                          channel("down", "gain=\"0\"") + channel("kick", "label=\"Kick\"\tgain=\"0.5\" pan=\"0.5\"") +
                          channel("kick", "label=\"Kick\" gain=\"0.75\" pan=\"0.5\"") + "</Mixer>\n";
    const QString pool = clip("k", "0.5") + clip("k2", "0.2") + clip("s", "0.125") +
                         clip("even", formatG(linear(-12), 17));
    const QString path = writeSong(s, "Two.song", song, mixer, pool);
    const QByteArray original = testkit::readAll(path);

    const Plan plan = analyseProject(path, -12);
    ASSERT_EQ(rowLines(plan), QStringList({"Down|down|fader fully down, left untouched", "\U0001D11E Kick|kick|",
                                           "On target|even|", "Snare|snare|"}));
    const Row& kick = plan.rows[1];
    const Row& snare = plan.rows[3];
    EXPECT_EQ(kick.old, 0.75);   // the later channel with the id
    EXPECT_EQ(textOf(song, kick.range) + "\n", track("\U0001D11E Kick", "kick", kickEvents));   // UTF-16 code units
    EXPECT_NEAR(plan.rows[2].k, 1, 1e-12);

    const auto [count, out] = applyProject(path, -12);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(testkit::readAll(path), original);
    const Zip after = Zip::read(out);
    QString expectedSong = swapOnce(song, "level=\"0.8\"", "level=\"" + formatG(0.8 * kick.k, 15) + "\"");
    expectedSong = swapOnce(expectedSong, "<AudioEvent clipID=\"k2\" start=\"4\"/>",
                            "<AudioEvent clipID=\"k2\" start=\"4\"><Attributes x:id=\"volumeCurve\" level=\"" +
                                formatG(kick.k, 15) + "\"/></AudioEvent>");
    expectedSong = swapOnce(expectedSong, "<AudioEvent clipID=\"s\">\n</AudioEvent>",
                            "<AudioEvent clipID=\"s\">\n<Attributes x:id=\"volumeCurve\" level=\"" + formatG(snare.k, 15) +
                                "\"/></AudioEvent>");
    EXPECT_EQ(after.text(songName), expectedSong);
    QString expectedMixer = swapOnce(mixer, "gain=\"0.75\"", "gain=\"" + formatG(kick.fresh, 15) + "\"");
    expectedMixer = swapOnce(expectedMixer, "label=\"Snare\">", "label=\"Snare\" gain=\"" + formatG(snare.fresh, 15) + "\">");
    EXPECT_EQ(after.text(mixerName), expectedMixer);
    expectOthersCopied(Zip::read(path), after);
}

TEST(StudioWrite, WithNothingAdjustedTheDocumentsKeepTheirTexts)
{
    testkit::Scratch s;
    const QString song = track("Even", "c", event("even")) + track("Silent", "c2", event("none"));
    const QString mixer = channel("c") + channel("c2");
    const QString path = writeSong(s, "Same.song", song, mixer, clip("even", formatG(linear(-12), 17)),
                                   {Member{.name = "metainfo.xml", .data = "<MetaInformation/>"}});
    const auto [count, out] = applyProject(path, -12);
    EXPECT_EQ(count, 0);
    const Zip after = Zip::read(out);
    EXPECT_EQ(after.text(songName), song);
    EXPECT_EQ(after.text(mixerName), mixer);
    expectOthersCopied(Zip::read(path), after);
}

TEST(StudioPlan, LeavesTracksThatShareAChannelUntouched)
{
    // Both tracks would move the one fader by their own amounts, and the write
    // would edit its tag twice.
    testkit::Scratch s;
    const QString song = track("Take 1", "c", event("a")) + track("Take 2", "c", event("b")) + track("Solo", "d", event("a"));
    const QString mixer = channel("c") + channel("d");
    const QString path = writeSong(s, "Shared.song", song, mixer, clip("a", "0.5") + clip("b", "0.25"));
    const Plan plan = analyseProject(path, -12);
    const QString shared = "shares its mixer channel with another track, left untouched";
    EXPECT_EQ(rowLines(plan), QStringList({"Take 1|c|" + shared, "Take 2|c|" + shared, "Solo|d|"}));
    EXPECT_EQ(plan.rows[0].k, 1);
    EXPECT_EQ(plan.rows[0].peak, 0);

    const auto [count, out] = applyProject(path, -12);
    EXPECT_EQ(count, 1);
    const Zip after = Zip::read(out);
    EXPECT_TRUE(after.text(mixerName).startsWith(channel("c")));
    EXPECT_TRUE(after.text(songName).startsWith(track("Take 1", "c", event("a")) + track("Take 2", "c", event("b"))));
}

// A song laid out the way Studio One saves one: documents besides the three
// that are read, envelopes empty and not, a stored entry, entries with data
// descriptors, non-ASCII names and tracks of other media types.
namespace {

struct Realistic {
    QString path;
    QString song, mixer;
};

const QString gitarEvents =
    "\t\t\t\t\t<AudioEvent name=\"Gitar 1\" clipID=\"{G1}\" start=\"0\" length=\"16\">\n"
    "\t\t\t\t\t\t<Attributes x:id=\"volumeCurve\" level=\"0.7\" fadeIn=\"0.01\"/>\n"
    "\t\t\t\t\t</AudioEvent>\n"
    "\t\t\t\t\t<AudioEvent name=\"Gitar 2\" clipID=\"{G2}\" start=\"16\" length=\"16\">\n"
    "\t\t\t\t\t\t<Attributes x:id=\"fadeOut\" length=\"0.5\"/>\n"
    "\t\t\t\t\t</AudioEvent>\n"
    "\t\t\t\t\t<AudioEvent name=\"Gitar 3\" clipID=\"{G2}\" start=\"32\" length=\"8\"/>\n";

Realistic realisticSong(const testkit::Scratch& s)
{
    auto mediaTrack = [](const QString& head, const QString& id, const QString& body) {
        return "\t\t<MediaTrack " + head + ">\n\t\t\t<UID x:id=\"trackID\" uid=\"{T" + id + "}\"/>\n"
               "\t\t\t<UID x:id=\"channelID\" uid=\"{C" + id + "}\"/>\n"
               "\t\t\t<List x:id=\"Events\">\n" + body + "\t\t\t</List>\n\t\t</MediaTrack>\n";
    };
    auto region = [](const QString& target, const QString& envelope) {
        return "\t\t\t\t\t<AutomationRegion start=\"0\" length=\"64\">\n"
               "\t\t\t\t\t\t<Attributes x:id=\"parameter\" path=\"" + target + "\"/>\n"
               "\t\t\t\t\t\t<Url x:id=\"envelope\" url=\"media:///" + envelope + "\"/>\n"
               "\t\t\t\t\t</AutomationRegion>\n";
    };
    Realistic r;
    r.song =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Song xmlns:x=\"ns\" formatVersion=\"2\">\n"
        "\t<Attributes x:id=\"Root\" name=\"Akşam Şarkısı\" tempo=\"92\"/>\n"
        "\t<List x:id=\"Tracks\">\n" +
        mediaTrack("name=\"\U0001F3B8 Gitar – Şarkı\" mediaType=\"Audio\" color=\"#FF8A2BE2\"", "1", gitarEvents) +
        mediaTrack("name=\"Vokal &amp; Koro\" mediaType=\"Audio\"", "2",
                   "\t\t\t\t\t<AudioEvent name=\"Vokal\" clipID=\"{V}\" start=\"0\" length=\"64\"/>\n" +
                       region("AudioTrackChannel/volume", "Envelopes/Vokal-Volume.envelopex")) +
        "\t\t<FolderTrack name=\"Klavyeler\">\n" +
        mediaTrack("name=\"Synth Pad\" mediaType=\"Music\"", "3",
                   "\t\t\t\t\t<MusicEvent name=\"Pad\" clipID=\"{P}\" start=\"0\" length=\"32\"/>\n") +
        "\t\t</FolderTrack>\n" +
        mediaTrack("name=\"Çello\" mediaType=\"Audio\"", "4",
                   "\t\t\t\t\t<AudioEvent name=\"Çello\" clipID=\"{B}\" start=\"0\" length=\"64\"/>\n" +
                       region("AudioTrackChannel/pan", "Envelopes/Cello-Pan.envelopex") +
                       region("AudioTrackChannel/volume", "Envelopes/Cello-Volume.envelopex")) +
        mediaTrack("name=\"Kick\" mediaType=\"Audio\"", "5",
                   "\t\t\t\t\t<AudioEvent name=\"Kick\" clipID=\"{K}\" start=\"0\" length=\"64\"/>\n") +
        mediaTrack("name=\"Room\" mediaType=\"Audio\"", "6",
                   "\t\t\t\t\t<AudioEvent name=\"Room\" clipID=\"{GONE}\" start=\"0\" length=\"64\"/>\n") +
        mediaTrack("name=\"Yedek\" mediaType=\"Audio\"", "7",
                   "\t\t\t\t\t<AudioEvent name=\"Yedek\" clipID=\"{K}\" start=\"0\" length=\"64\"/>\n") +
        "\t</List>\n</Song>\n";

    auto strip = [](const QString& tag, const QString& id, const QString& label, const QString& gain) {
        return "\t\t\t<" + tag + " label=\"" + label + "\"" + gain + " pan=\"0.5\" mute=\"0\">\n"
               "\t\t\t\t<UID x:id=\"uniqueID\" uid=\"{C" + id + "}\"/>\n"
               "\t\t\t\t<Attributes x:id=\"Inserts\"/>\n\t\t\t</" + tag + ">\n";
    };
    r.mixer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AudioMixer>\n\t<Attributes x:id=\"channels\">\n"
              "\t\t<ChannelGroup name=\"AudioTrack\">\n" +
              strip("AudioTrackChannel", "1", "\U0001F3B8 Gitar – Şarkı", " gain=\"0.8\"") +
              strip("AudioTrackChannel", "2", "Vokal &amp; Koro", " gain=\"0.9\"") +
              strip("AudioTrackChannel", "4", "Çello", "") +
              strip("AudioTrackChannel", "5", "Kick", " gain=\"1\"") +
              strip("AudioTrackChannel", "6", "Room", " gain=\"0.6\"") +
              strip("AudioTrackChannel", "7", "Yedek", " gain=\"0\"") +
              "\t\t</ChannelGroup>\n\t\t<ChannelGroup name=\"AudioSynth\">\n" +
              strip("AudioSynthChannel", "3", "Synth Pad", " gain=\"0.7\"") +
              "\t\t</ChannelGroup>\n\t\t<ChannelGroup name=\"AudioOutput\">\n" +
              strip("AudioOutputChannel", "M", "Main", " gain=\"1\"") +
              "\t\t</ChannelGroup>\n\t</Attributes>\n</AudioMixer>\n";

    const QString pool =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaPool>\n\t<Attributes x:id=\"rootFolder\" name=\"Root\">\n" +
        QString("\t\t<AudioClip mediaID=\"%1\" useCount=\"1\" peak=\"%2\">\n"
                "\t\t\t<Url x:id=\"path\" url=\"file:///Users/ayse/Songs/Ak%C5%9Fam/Media/%3.wav\"/>\n"
                "\t\t</AudioClip>\n")
            .arg("{G1}", "0.5", "Gitar 1") +
        QString("\t\t<AudioClip mediaID=\"{G2}\" useCount=\"2\" peak=\"0.3\"/>\n") +
        QString("\t\t<AudioClip mediaID=\"{V}\" useCount=\"1\" peak=\"0.6\"/>\n") +
        QString("\t\t<AudioClip mediaID=\"{B}\" useCount=\"1\" peak=\"0.125\"/>\n") +
        QString("\t\t<AudioClip mediaID=\"{K}\" useCount=\"2\" peak=\"0.9\"/>\n") +
        QString("\t\t<MusicClip mediaID=\"{P}\" useCount=\"1\"/>\n") + "\t</Attributes>\n</MediaPool>\n";

    Member meta{.name = "metainfo.xml",
                .data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaInformation>\n"
                        "\t<Attribute id=\"Document:Title\" value=\"Akşam Şarkısı\"/>\n</MetaInformation>\n"};
    Member thumbnail{.name = "Artwork/thumbnail.png", .data = QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)};
    Member mixer = doc(mixerName, r.mixer);
    mixer.descriptor = true;
    Member console = doc("Devices/mixerconsole.xml", "<MixerConsole>\n\t<Attributes x:id=\"layout\" width=\"1200\"/>\n</MixerConsole>\n");
    console.descriptor = true;
    const std::vector<Member> members{
        meta,
        doc(songName, r.song),
        doc("Song/arrangement.xml", "<Arrangement>\n\t<List x:id=\"Markers\"/>\n</Arrangement>\n"),
        mixer,
        console,
        doc("Devices/audiosynthfolder.xml", "<AudioSynthFolder>\n\t<Attributes x:id=\"Synth Pad\" classID=\"{X}\"/>\n</AudioSynthFolder>\n"),
        doc(poolName, pool),
        doc("Envelopes/Vokal-Volume.envelopex", "{\"id\":\"vol\",\"events[]\":[[0,0.5],[16,0.8]]}"),
        doc("Envelopes/Cello-Pan.envelopex", "{\"id\":\"pan\",\"events[]\":[[0,0.2]]}"),
        doc("Envelopes/Cello-Volume.envelopex", "{\"id\":\"vol\",\"events[]}"),
        doc("Envelopes/Unused.envelopex", ""),
        thumbnail,
    };
    r.path = s.file("Akşam Şarkısı.song", fixtures::makeZip(members));
    return r;
}

} // namespace

TEST(StudioSong, ARealisticSongIsPlannedAndRewrittenThroughTheCommandLine)
{
    testkit::Scratch s;
    const Realistic r = realisticSong(s);
    const QByteArray original = testkit::readAll(r.path);

    // Gitar: 0.5 x 0.7 = 0.35 beats 0.3; Çello has no gain (1); Kick at 0.9 stops at +10 dB.
    const auto plan = testkit::runTrimly({"--plan", r.path, "-12"});
    EXPECT_EQ(plan.status, 0);
    EXPECT_EQ(plan.out, QString("\U0001F3B8 Gitar – Şarkı -2.881 0.943 \n"
                                "Vokal & Koro has volume automation, left untouched\n"
                                "Çello 6.062 -6.062 \n"
                                "Kick -10.000 10.000 limit\n"
                                "Room no peak data or silent, left untouched\n"
                                "Yedek fader fully down, left untouched\n"));

    const auto apply = testkit::runTrimly({"--apply", r.path, "-12"});
    const QString out = s.path("Akşam Şarkısı - Trimly -12.song");
    EXPECT_EQ(apply.out, "3 " + out + "\n");
    EXPECT_EQ(testkit::readAll(r.path), original);
    EXPECT_UNZIP_ACCEPTS(out);

    const Zip before = Zip::read(r.path);
    const Zip after = Zip::read(out);
    expectOthersCopied(before, after);
    const double gitar = linear(-12) / 0.35;
    const double cello = linear(-12) / 0.125;
    const double kick = 1 / studio::faderCeiling;
    QString song = swapOnce(r.song, "level=\"0.7\"", "level=\"" + formatG(0.7 * gitar, 15) + "\"");
    song = swapOnce(song, "\t\t\t\t\t\t<Attributes x:id=\"fadeOut\" length=\"0.5\"/>\n\t\t\t\t\t</AudioEvent>",
                    "\t\t\t\t\t\t<Attributes x:id=\"fadeOut\" length=\"0.5\"/>\n\t\t\t\t\t<Attributes x:id=\"volumeCurve\" level=\"" +
                        formatG(gitar, 15) + "\"/></AudioEvent>");
    auto curved = [](const QString& tag, double level) {
        return tag.left(tag.size() - 2) + "><Attributes x:id=\"volumeCurve\" level=\"" + formatG(level, 15) + "\"/></AudioEvent>";
    };
    for (const auto& [tag, level] : std::vector<std::pair<QString, double>>{
             {"<AudioEvent name=\"Gitar 3\" clipID=\"{G2}\" start=\"32\" length=\"8\"/>", gitar},
             {"<AudioEvent name=\"Çello\" clipID=\"{B}\" start=\"0\" length=\"64\"/>", cello},
             {"<AudioEvent name=\"Kick\" clipID=\"{K}\" start=\"0\" length=\"64\"/>", kick}})
        song = swapOnce(song, tag, curved(tag, level));
    EXPECT_EQ(after.text(songName), song);

    QString mixer = swapOnce(r.mixer, "Şarkı\" gain=\"0.8\"", "Şarkı\" gain=\"" + formatG(0.8 / gitar, 15) + "\"");
    mixer = swapOnce(mixer, "label=\"Çello\" pan=\"0.5\" mute=\"0\">",
                     "label=\"Çello\" pan=\"0.5\" mute=\"0\" gain=\"" + formatG(1 / cello, 15) + "\">");
    mixer = swapOnce(mixer, "label=\"Kick\" gain=\"1\"", "label=\"Kick\" gain=\"3.16227766016838\"");
    EXPECT_EQ(after.text(mixerName), mixer);
}

TEST(StudioSong, SpeaksTurkish)
{
    testkit::Scratch s;
    const Realistic r = realisticSong(s);
    const auto plan = testkit::runTrimly({"--plan", r.path, "-12"}, testkit::turkish());
    EXPECT_EQ(plan.status, 0);
    EXPECT_TRUE(plan.out.contains("Vokal & Koro ses otomasyonu var, dokunulmadı\n")) << plan.out.toStdString();
    EXPECT_TRUE(plan.out.contains("Room peak bilgisi yok ya da sessiz, dokunulmadı\n")) << plan.out.toStdString();
    EXPECT_TRUE(plan.out.contains("Yedek fader tamamen kapalı, dokunulmadı\n")) << plan.out.toStdString();

    const QString shared = writeSong(s, "Shared.song", track("A", "c", event("a")) + track("B", "c", event("a")),
                                     channel("c"), clip("a", "0.5"));
    EXPECT_EQ(testkit::runTrimly({"--plan", shared, "-12"}, testkit::turkish()).out,
              "A mikser kanalını başka bir kanalla paylaşıyor, dokunulmadı\n"
              "B mikser kanalını başka bir kanalla paylaşıyor, dokunulmadı\n");

    const QString bare = s.file("Bare.song", fixtures::makeZip({doc(songName, track("A", "c", event("a")))}));
    const auto missing = testkit::runTrimly({"--plan", bare, "-12"}, testkit::turkish());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, testkit::errorLine(bare, "Projede eksik: Devices/audiomixer.xml\n"));
}

TEST(StudioSong, MeasuresTheClipsAudioForTruePeakAndLoudness)
{
    // The stored peaks are sample peaks; other measures read the clips' files,
    // found by their URL or, for a song moved from another machine, in its Media folder.
    testkit::Scratch s;
    std::vector<float> x(48000 * 3);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(0.5 * std::sin(2 * M_PI * 1000 * double(i) / 48000));
    QDir().mkpath(s.path("Media"));
    fixtures::writeSndfile(s.path("Media/Bass.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x);
    const QString pool = "<AudioClip mediaID=\"m\" peak=\"0.5\">\n  <Url x:id=\"path\" url=\"file://" +
                         QUrl::toPercentEncoding(s.path("Media/Bass.wav"), "/") + "\"/>\n</AudioClip>\n"
                         "<AudioClip mediaID=\"moved\" peak=\"0.5\"><Url x:id=\"path\" url=\"file:///C:/Old/Media/Bass.wav\"/></AudioClip>\n"
                         "<AudioClip mediaID=\"lost\" peak=\"0.5\"/>\n";
    const QString song = track("Bass", "c1", event("m")) + track("Moved", "c2", event("moved")) +
                         track("Lost", "c3", event("lost"));
    const QString path = writeSong(s, "Measured.song", song, channel("c1") + channel("c2") + channel("c3"), pool);

    Context loudness;
    loudness.measure = Measure::loudness;
    const Plan plan = analyseProject(path, -18, 6, loudness);
    ASSERT_EQ(plan.rows.size(), 3u);
    EXPECT_NEAR(plan.rows[0].peak, -6 - 3.01, 0.2);   // LUFS of a -6 dBFS mono sine
    EXPECT_EQ(plan.rows[1].peak, plan.rows[0].peak);
    EXPECT_EQ(plan.rows[2].skip, "audio file missing or unreadable, left untouched");
    // In sample peaks the stored value counts, as always: the lost clip is fine.
    EXPECT_FALSE(analyseProject(path, -18).rows[2].skip);

    Context truePeak;
    truePeak.measure = Measure::truePeak;
    EXPECT_NEAR(analyseProject(path, -18, 6, truePeak).rows[0].peak, -6, 0.1);
}

TEST(StudioPlan, SaysItsVolumeAutomationIsNotFollowedWhenAskedTo)
{
    testkit::Scratch s;
    const QString song = track("Bass", "c", event("m") + "<AutomationRegion><Attributes x:id=\"target\" id=\"AudioTrackChannel/volume\"/>"
                                                      "<Url x:id=\"envelope\" url=\"media:///Envelopes/vol.envelopex\"/></AutomationRegion>");
    const QString path = writeSong(s, "Auto.song", song, channel("c"), clip("m", "0.5"),
                                   {doc("Envelopes/vol.envelopex", "{\"events[]\":[[0,0.5],[4,1]]}")});
    Context follow;
    follow.automation = Automation::follow;
    EXPECT_EQ(analyseProject(path, -12, 6, follow).rows.at(0).skip,
              "volume automation of this format is not followed, left untouched");
    EXPECT_EQ(analyseProject(path, -12).rows.at(0).skip, volumeAutomationMessage());
}
