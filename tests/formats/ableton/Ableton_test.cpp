#include "Engine.h"
#include "files/NewFile.h"
#include "formats/ableton/Ableton.h"
#include "text/Numbers.h"
#include "AudioFixtures.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sndfile.h>

#include <cmath>
#include <gtest/gtest.h>

using namespace trimly;
using testkit::named;
using namespace trimly::ableton;
using testkit::errorOf;

namespace {

// A Live set written the way Live 11 nests it, cut down to what the handler reads.
struct Clip {
    QString volume = "1";   // SampleVolume value; empty: the clip has none
    QString relative;       // RelativePath value
    QString absolute;       // Path value
    bool disabled = false;
    QString ref = {};       // the FileRef's inside as Live 9/10 write it, in place of the two paths
};

struct Track {
    Track(QString name, std::vector<Clip> clips, QString fader = "1")
        : name(std::move(name)), clips(std::move(clips)), fader(std::move(fader)) {}
    QString name;                          // EffectiveName value as written; empty: none
    std::vector<Clip> clips;
    QString fader;                         // the mixer Volume's Manual value; empty: none
    QString send = "0.0003162277571";      // the one send's Manual value
    int automationId = 0;                  // 0: none; else the mixer volume's target id
    QString inside;                        // more XML inside the track (envelopes, freeze)
    QString before;                        // XML before the mixer (a device's own Volume)
    QString volumeEvents;                  // Live 9: the volume's own ArrangerAutomation events
};

QString clipXml(const Clip& c, int id)
{
    QString x = "\t\t\t\t\t\t<AudioClip Id=\"" + QString::number(id) + "\" Time=\"0\">\n"
                "\t\t\t\t\t\t\t<Disabled Value=\"" + (c.disabled ? "true" : "false") + "\" />\n"
                "\t\t\t\t\t\t\t<SampleRef>\n\t\t\t\t\t\t\t\t<FileRef>\n" +
                (!c.ref.isEmpty() ? c.ref
                                  : "\t\t\t\t\t\t\t\t\t<RelativePathType Value=\"3\" />\n"
                                    "\t\t\t\t\t\t\t\t\t<RelativePath Value=\"" + c.relative + "\" />\n"
                                    "\t\t\t\t\t\t\t\t\t<Path Value=\"" + c.absolute + "\" />\n") +
                "\t\t\t\t\t\t\t\t</FileRef>\n\t\t\t\t\t\t\t</SampleRef>\n";
    if (!c.volume.isEmpty())
        x += "\t\t\t\t\t\t\t<SampleVolume Value=\"" + c.volume + "\" />\n";
    return x + "\t\t\t\t\t\t</AudioClip>\n";
}

QString trackXml(const Track& t, int id)
{
    QString x = "\t\t\t<AudioTrack Id=\"" + QString::number(id) + "\" SelectedToolPanel=\"7\">\n";
    if (!t.name.isEmpty())
        x += "\t\t\t\t<Name>\n\t\t\t\t\t<EffectiveName Value=\"" + t.name + "\" />\n\t\t\t\t</Name>\n";
    x += t.before;
    x += "\t\t\t\t<DeviceChain>\n\t\t\t\t\t<Mixer>\n"
         "\t\t\t\t\t\t<Sends>\n\t\t\t\t\t\t\t<TrackSendHolder Id=\"0\">\n\t\t\t\t\t\t\t\t<Send>\n"
         "\t\t\t\t\t\t\t\t\t<Manual Value=\"" + t.send + "\" />\n"
         "\t\t\t\t\t\t\t\t</Send>\n\t\t\t\t\t\t\t</TrackSendHolder>\n\t\t\t\t\t\t</Sends>\n"
         "\t\t\t\t\t\t<Speaker>\n\t\t\t\t\t\t\t<Manual Value=\"true\" />\n\t\t\t\t\t\t</Speaker>\n"
         "\t\t\t\t\t\t<Volume>\n\t\t\t\t\t\t\t<LomId Value=\"0\" />\n";
    if (!t.volumeEvents.isEmpty())
        x += "\t\t\t\t\t\t\t<ArrangerAutomation>\n\t\t\t\t\t\t\t\t<Events>\n" + t.volumeEvents +
             "\t\t\t\t\t\t\t\t</Events>\n\t\t\t\t\t\t\t</ArrangerAutomation>\n";
    if (!t.fader.isEmpty())
        x += "\t\t\t\t\t\t\t<Manual Value=\"" + t.fader + "\" />\n";
    if (t.automationId)
        x += "\t\t\t\t\t\t\t<AutomationTarget Id=\"" + QString::number(t.automationId) + "\">\n"
             "\t\t\t\t\t\t\t\t<LockEnvelope Value=\"0\" />\n\t\t\t\t\t\t\t</AutomationTarget>\n";
    x += "\t\t\t\t\t\t</Volume>\n\t\t\t\t\t</Mixer>\n\t\t\t\t\t<MainSequencer>\n";
    for (size_t i = 0; i < t.clips.size(); ++i)
        x += clipXml(t.clips[i], int(i));
    return x + "\t\t\t\t\t</MainSequencer>\n\t\t\t\t</DeviceChain>\n" + t.inside + "\t\t\t</AudioTrack>\n";
}

QString setXml(const std::vector<Track>& tracks, bool preFaderSends = false)
{
    QString x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_433\" Creator=\"Ableton Live 11.3.4\">\n"
                "\t<LiveSet>\n\t\t<Tracks>\n"
                "\t\t\t<MidiTrack Id=\"1\">\n\t\t\t\t<Name>\n\t\t\t\t\t<EffectiveName Value=\"Keys\" />\n"
                "\t\t\t\t</Name>\n\t\t\t</MidiTrack>\n";
    for (size_t i = 0; i < tracks.size(); ++i)
        x += trackXml(tracks[i], int(10 + i));
    return x + "\t\t</Tracks>\n\t\t<SendsPre>\n\t\t\t<SendPreBool Id=\"0\" Value=\"" +
           (preFaderSends ? "true" : "false") + "\" />\n\t\t</SendsPre>\n\t</LiveSet>\n</Ableton>\n";
}

// Writes the set gzip-compressed, as Live saves it.
QString writeSet(const testkit::Scratch& s, const QString& name, const QString& xml)
{
    QFile::remove(s.path(name));
    writeGzipText(xml, s.path(name));
    return s.path(name);
}

// A mono float WAVE file of 100 frames, all at `level` but one frame at `peak`.
void wav(const testkit::Scratch& s, const QString& name, float level, float peak = 0)
{
    std::vector<float> x(100, level);
    x[50] = peak != 0 ? peak : level;
    QDir().mkpath(QFileInfo(s.path(name)).path());
    fixtures::writeSndfile(s.path(name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1000, 1, x);
}

Clip clip(const QString& relative, const QString& volume = "1")
{
    return Clip{volume, relative, {}, false, {}};
}

// A Live 9 file reference (Live 10 when `ids`): folder elements of a path
// `type`, the file's name, and a search hint of absolute folder elements and
// a size (0: none).
QString oldRef(int type, const QStringList& dirs, const QString& name, const QStringList& hint = {}, qint64 size = 0,
               bool ids = false)
{
    auto elements = [&](const QStringList& list) {
        QString x;
        for (qsizetype i = 0; i < list.size(); ++i)
            x += "<RelativePathElement " + (ids ? "Id=\"" + QString::number(i) + "\" " : QString()) + "Dir=\"" + list[i] + "\" />";
        return x;
    };
    return "<HasRelativePath Value=\"true\" /><RelativePathType Value=\"" + QString::number(type) + "\" />"
           "<RelativePath>" + elements(dirs) + "</RelativePath><Name Value=\"" + name + "\" /><Type Value=\"2\" />"
           "<Data>00000000017200020000</Data><SearchHint><PathHint>" + elements(hint) + "</PathHint>"
           "<FileSize Value=\"" + QString::number(size) + "\" /><Crc Value=\"0\" /></SearchHint>";
}

Clip oldClip(const QString& ref)
{
    return Clip{"1", {}, {}, false, ref};
}

QStringList summary(const Plan& plan)
{
    QStringList out;
    for (const Row& r : plan.rows)
        out << r.name + "|" + r.uid + "|" + r.skip.value_or("");
    return out;
}

} // namespace

TEST(AbletonPlan, RefusesWhatIsNotALiveSet)
{
    testkit::Scratch s;
    const QString notASet = "This is not an Ableton Live set.";
    EXPECT_EQ(errorOf([&] { analyseProject(s.file("a.als", "<?xml?>\n<Ableton>\n</Ableton>\n"), -12); }), notASet);
    EXPECT_EQ(errorOf([&] { analyseProject(s.file("b.als", ""), -12); }), notASet);
    EXPECT_EQ(errorOf([&] { analyseProject(s.file("c.als", "\x1f\x8b\x08\x00junk"), -12); }),
              "This Live set could not be read.");
    EXPECT_EQ(errorOf([&] { analyseProject(s.file("d.als", "<Ableton \xFE>"), -12); }),
              "This Live set is damaged, or the file is not a Live set.");
    EXPECT_TRUE(analyseProject(s.file("e.als", "<Ableton >"), -12).rows.empty());

    const auto turkish = testkit::runTrimly({"--plan", s.path("a.als"), "-12"}, testkit::turkish());
    EXPECT_EQ(turkish.status, 1);
    EXPECT_EQ(turkish.err, testkit::errorLine(s.path("a.als"), QString::fromUtf8("Bu dosya bir Ableton Live seti değil.\n")));
    const auto unreadable = testkit::runTrimly({"--plan", s.path("c.als"), "-12"}, testkit::turkish());
    EXPECT_EQ(unreadable.err, testkit::errorLine(s.path("c.als"), QString::fromUtf8("Bu Live seti okunamadı.\n")));
    const auto damaged = testkit::runTrimly({"--plan", s.path("d.als"), "-12"}, testkit::turkish());
    EXPECT_EQ(damaged.err, testkit::errorLine(s.path("d.als"), QString::fromUtf8("Bu Live seti bozuk ya da dosya bir Live seti değil.\n")));
}

TEST(AbletonPlan, ListsAudioTracksWithClipsAndTheFirstReasonToLeaveThemAlone)
{
    testkit::Scratch s;
    wav(s, "Samples/a.wav", 0.25f);
    wav(s, "Samples/silent.wav", 0.0f);
    Track frozenAndMissing{"Frozen", {clip("Samples/none.wav")}};
    frozenAndMissing.inside = "\t\t\t\t<Freeze Value=\"true\" />\n";
    Track automated{"Automated", {clip("Samples/a.wav")}};
    automated.automationId = 8638;
    automated.inside = "\t\t\t\t<AutomationEnvelope>\n\t\t\t\t\t<PointeeId Value=\"8638\" />\n\t\t\t\t</AutomationEnvelope>\n";
    Track elsewhere{"Pointed at from elsewhere", {clip("Samples/a.wav")}};
    elsewhere.automationId = 9000;
    Track pointing{"Pointing", {clip("Samples/a.wav")}};
    pointing.inside = "\t\t\t\t<PointeeId Value=\"9000\" />\n\t\t\t\t<PointeeId Value=\"8638\" />\n";
    Track deviceVolume{"Device volume", {clip("Samples/a.wav")}};
    deviceVolume.before = "\t\t\t\t<Volume>\n\t\t\t\t\t<Manual Value=\"0.5\" />\n\t\t\t\t</Volume>\n";

    const std::vector<Track> tracks = {
        {"Bass &amp; Drums", {clip("Samples/a.wav")}},
        {"", {clip("Samples/a.wav")}},
        {"No clips", {}},
        {"No mixer value", {clip("Samples/a.wav")}, ""},
        {"Mixer value not a number", {clip("Samples/a.wav")}, "loud"},
        frozenAndMissing,
        automated,
        elsewhere,
        pointing,
        {"Missing", {clip("Samples/a.wav"), clip("Samples/none.wav")}},
        {"No gain", {clip("Samples/a.wav"), clip("Samples/a.wav", "")}},
        {"Gain not a number", {clip("Samples/a.wav", "1 ")}},
        {"Silent", {clip("Samples/silent.wav")}},
        {"Muted to nothing", {clip("Samples/a.wav", "0")}},
        {"Down", {clip("Samples/a.wav")}, "0.0003163"},
        {"Nearly down", {clip("Samples/a.wav")}, "0.0003164"},
        deviceVolume,
    };
    const Plan plan = analyseProject(writeSet(s, "Set.als", setXml(tracks)), -12);
    EXPECT_EQ(summary(plan), QStringList({
                                 "Bass & Drums|0|",
                                 "Track 2|1|",
                                 "No mixer value|3|mixer not recognised, left untouched",
                                 "Mixer value not a number|4|mixer not recognised, left untouched",
                                 "Frozen|5|track is frozen, left untouched",
                                 "Automated|6|has volume automation, left untouched",
                                 "Pointed at from elsewhere|7|",
                                 "Pointing|8|",
                                 "Missing|9|audio file missing or unreadable, left untouched",
                                 "No gain|10|audio file missing or unreadable, left untouched",
                                 "Gain not a number|11|audio file missing or unreadable, left untouched",
                                 "Silent|12|no audio or silent, left untouched",
                                 "Muted to nothing|13|no audio or silent, left untouched",
                                 "Down|14|fader fully down, left untouched",
                                 "Nearly down|15|",
                                 "Device volume|16|",
                             }));
    const Row& first = named(plan, "Bass & Drums");
    EXPECT_NEAR(first.peak, decibels(0.25), 1e-9);
    EXPECT_NEAR(first.k, linear(-12) / 0.25, 1e-12);
    EXPECT_EQ(first.old, 1);
    // The row's range is the whole track element.
    const QString text = setXml(tracks);
    EXPECT_TRUE(text.mid(first.range.location, first.range.length).startsWith("<AudioTrack Id=\"10\""));
    EXPECT_TRUE(text.mid(first.range.location, first.range.length).endsWith("</AudioTrack>"));
    // The mixer's volume, not a device's that comes before the mixer.
    EXPECT_EQ(named(plan, "Device volume").old, 1);
}

TEST(AbletonPlan, MeasuresEnabledClipsFromTheRelativeOrElseTheAbsolutePath)
{
    testkit::Scratch s;
    wav(s, "Samples/quiet.wav", 0.1f);
    wav(s, "Samples/loud.wav", 0.1f, 0.9f);
    wav(s, "Elsewhere/abs.wav", 0.2f);
    const QString abs = s.path("Elsewhere/abs.wav");
    auto peakOf = [&](const std::vector<Clip>& clips) {
        const Plan plan = analyseProject(writeSet(s, "Set.als", setXml({{"T", clips}})), -12);
        return plan.rows.at(0);
    };
    struct Case { const char* what; std::vector<Clip> clips; double peak; };
    const Case cases[] = {
        {"the loudest clip times its gain", {clip("Samples/quiet.wav", "2"), clip("Samples/loud.wav", "0.5")}, 0.45},
        {"a disabled clip is not heard", {clip("Samples/quiet.wav"), Clip{"4", "Samples/loud.wav", "", true, {}}}, 0.1},
        {"a disabled clip needs no audio", {clip("Samples/quiet.wav"), Clip{"1", "Samples/none.wav", "", true, {}}}, 0.1},
        {"absolute when the relative path is not there", {Clip{"1", "Samples/none.wav", abs}}, 0.2},
        {"absolute when there is no relative path", {Clip{"1", "", abs}}, 0.2},
        {"relative first", {Clip{"1", "Samples/quiet.wav", abs}}, 0.1},
        {"escaped path", {Clip{"1", "", s.path("Elsewhere/a&amp;b.wav")}}, 0.3},
        {"a path with character references", {Clip{"1", "Samples/D&#252;r &#xE9;t&#233;.wav", ""}}, 0.4},
    };
    wav(s, "Elsewhere/a&b.wav", 0.3f);
    wav(s, QString::fromUtf8("Samples/D\xC3\xBCr \xC3\xA9t\xC3\xA9.wav"), 0.4f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Row row = peakOf(c.clips);
        EXPECT_FALSE(row.skip) << row.skip->toStdString();
        EXPECT_NEAR(row.peak, decibels(c.peak), 1e-6);
    }
    EXPECT_EQ(peakOf({Clip{"1", "Samples/none.wav", s.path("none.wav")}}).skip, audioMissingMessage());
    // A name with character references reads as Live shows it.
    EXPECT_EQ(analyseProject(writeSet(s, "Names.als", setXml({{"Dr&#252;ms", {clip("Samples/quiet.wav")}}})), -12)
                  .rows.at(0).name,
              QString::fromUtf8("Dr\xC3\xBCms"));
    EXPECT_EQ(peakOf({Clip{"1", "", ""}}).skip, audioMissingMessage());
}

TEST(AbletonPlan, FindsLive9And10SamplesWhereLiveWould)
{
    // A project folder (it holds "Ableton Project Info") with a set at its
    // top and one in Backup/, saved on another computer.
    testkit::Scratch s;
    s.folder("Project/Ableton Project Info");
    wav(s, "Project/Samples/Recorded/a.wav", 0.1f);
    wav(s, "Project/Samples/Imported/b.wav", 0.2f);
    wav(s, "Project/Samples/Moved/c.wav", 0.3f);
    wav(s, "Project/Samples/Moved/d.wav", 0.35f);
    wav(s, "Project/Samples/One/twice.wav", 0.4f);
    wav(s, "Project/Samples/Two/twice.wav", 0.4f);
    wav(s, "Elsewhere/Library/e.wav", 0.45f);
    const qint64 size = QFileInfo(s.path("Project/Samples/Moved/c.wav")).size();
    QStringList absolute = s.path("Elsewhere/Library").split('/', Qt::SkipEmptyParts);
    struct Case {
        const char* what;
        const char* set;   // where the set lies in the scratch folder
        QString ref;
        double peak;       // 0: missing
    };
    const Case cases[] = {
        {"type 3: from the project folder", "Project/Set.als", oldRef(3, {"Samples", "Recorded"}, "a.wav"), 0.1},
        {"type 3 from a set inside the project", "Project/Backup/Set.als", oldRef(3, {"Samples", "Recorded"}, "a.wav"), 0.1},
        {"type 1: from the set's folder, empty is up", "Project/Backup/Set.als", oldRef(1, {"", "Samples", "Imported"}, "b.wav"), 0.2},
        {"Live 10: elements with ids", "Project/Set.als", oldRef(1, {"Samples", "Imported"}, "b.wav", {}, 0, true), 0.2},
        {"the path hint when the relative path fails", "Project/Set.als", oldRef(5, {"Samples"}, "e.wav", absolute), 0.45},
        {"by name and size in the project's samples", "Project/Set.als",
         oldRef(3, {"Samples", "Processed"}, "c.wav", {"C:", "Users", "me", "Project", "Samples"}, size), 0.3},
        {"by name without a size", "Project/Set.als", oldRef(1, {"", "old"}, "d.wav", {"Users", "me"}), 0.35},
        {"a size that does not match", "Project/Set.als", oldRef(3, {"Samples"}, "c.wav", {}, size + 2), 0},
        {"two files of that name", "Project/Set.als", oldRef(3, {"Samples"}, "twice.wav"), 0},
        {"really missing", "Project/Set.als", oldRef(3, {"Samples"}, "gone.wav", {"Users", "me"}, 100), 0},
        {"a pack outside every place searched", "Project/Set.als", oldRef(5, {"Samples", "Synth"}, "e.wav", {"Users", "me", "Packs"}), 0},
        {"Live 11: a Windows path by name", "Project/Set.als",
         "<RelativePathType Value=\"1\" /><RelativePath Value=\"../Other/c.wav\" /><Path Value=\"C:/Users/me/Project/Samples/c.wav\" />", 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(s.path(c.set));
        QDir().mkpath(QFileInfo(s.path(c.set)).path());
        const Plan plan = analyseProject(writeSet(s, c.set, setXml({{"T", {oldClip(c.ref)}}})), -12);
        ASSERT_EQ(plan.rows.size(), 1u);
        if (c.peak == 0) {
            EXPECT_EQ(plan.rows[0].skip, audioMissingMessage());
        } else {
            EXPECT_FALSE(plan.rows[0].skip) << plan.rows[0].skip->toStdString();
            EXPECT_NEAR(plan.rows[0].peak, decibels(c.peak), 1e-6);
        }
    }
}

TEST(AbletonWrite, WritesLive9sRepeatedVolumeAsOneValueAndSeesItsAutomation)
{
    testkit::Scratch s;
    wav(s, "Samples/a.wav", 0.5f);
    const QString held = "\t\t\t\t\t\t\t\t\t<FloatEvent Time=\"-63072000\" Value=\"0.5\" />\n";
    Track plain("Plain", {clip("Samples/a.wav")}, "0.5");
    plain.volumeEvents = held;
    Track automated("Automated", {clip("Samples/a.wav")}, "0.5");
    automated.volumeEvents = held + "\t\t\t\t\t\t\t\t\t<FloatEvent Time=\"4\" Value=\"0.25\" />\n";
    Track moved("Moved", {clip("Samples/a.wav")}, "0.5");
    moved.volumeEvents = "\t\t\t\t\t\t\t\t\t<FloatEvent Time=\"8\" Value=\"0.5\" />\n";
    Track differing("Differing", {clip("Samples/a.wav")}, "0.5");
    differing.volumeEvents = "\t\t\t\t\t\t\t\t\t<FloatEvent Time=\"-63072000\" Value=\"0.7\" />\n";
    const QString xml = setXml({plain, automated, moved, differing});
    const QString set = writeSet(s, "Set.als", xml);
    const Plan plan = analyseProject(set, -12);
    EXPECT_EQ(summary(plan), QStringList({"Plain|0|", "Automated|1|" + volumeAutomationMessage(),
                                          "Moved|2|" + volumeAutomationMessage(),
                                          "Differing|3|mixer not recognised, left untouched"}));
    const auto [count, out] = applyProject(set, -12);
    ASSERT_EQ(count, 1);
    // Only the first track's values change: its volume, in both places, and its clip gain.
    const Row& row = named(plan, "Plain");
    const qsizetype second = xml.indexOf("<AudioTrack Id=\"11\"");
    const QString expected = xml.left(second)
                                 .replace(held, QString(held).replace("0.5", formatG(row.fresh, 14)))
                                 .replace("<Manual Value=\"0.5\" />", "<Manual Value=\"" + formatG(row.fresh, 14) + "\" />")
                                 .replace("<SampleVolume Value=\"1\" />", "<SampleVolume Value=\"" + formatG(row.k, 14) + "\" />") +
                             xml.mid(second);
    ASSERT_NE(expected, xml);
    EXPECT_EQ(readGzipText(out), expected);
}

TEST(AbletonPlan, SkipsTurnedUpSendsOnlyWhenTheSetHasPreFaderSends)
{
    testkit::Scratch s;
    wav(s, "a.wav", 0.25f);
    struct Case { bool pre; QString send; bool skipped; };
    const Case cases[] = {
        {false, "1", false},
        {true, "1", true},
        {true, "0.00041", true},
        {true, "0.0004", false},
        {true, "0.0003162277571", false},
        {true, "not a number", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.send + (c.pre ? " pre" : " post")).toStdString());
        Track t{"T", {clip("a.wav")}};
        t.send = c.send;
        const Plan plan = analyseProject(writeSet(s, "Set.als", setXml({t}, c.pre)), -12);
        EXPECT_EQ(plan.rows.at(0).skip,
                  c.skipped ? std::optional<QString>("uses a pre-fader send, left untouched") : std::nullopt);
    }
}

TEST(AbletonPlan, KeepsTheFaderBetweenMinusSeventyAndPlusSixAndClipGainsBelowTheirTop)
{
    testkit::Scratch s;
    // Peaks that need 6 dB more (or less) to reach -12 dBFS.
    wav(s, "boost.wav", float(linear(-18)));
    wav(s, "boost-at-10.wav", float(linear(-18) / 10));
    wav(s, "boost-at-16.wav", float(linear(-18) / 16));
    wav(s, "cut.wav", float(linear(-6)));
    struct Case { const char* what; QString file, gain, fader; double k, fresh; bool limited; };
    const double up = linear(-12) / linear(-18);
    const Case cases[] = {
        {"free", "boost.wav", "1", "1", up, 1 / up, false},
        {"largest clip gain 10 (+20 dB) leaves 1.58", "boost-at-10.wav", "10", "1", 1.58, 1 / 1.58, true},
        {"largest clip gain at the top already", "boost-at-16.wav", "16", "1", 1, 1, true},
        {"fader at +4 dB and a cut of 6 dB", "cut.wav", "1", formatG(linear(4), 17), linear(4) / faderCeiling,
         faderCeiling, true},
        {"fader at -66 dB and a boost of 6 dB", "boost.wav", "1", formatG(linear(-66), 17), linear(-66) / faderFloor,
         faderFloor, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Plan plan = analyseProject(writeSet(s, "Set.als", setXml({{"T", {clip(c.file, c.gain)}, c.fader}})), -12);
        const Row& row = plan.rows.at(0);
        ASSERT_FALSE(row.skip);
        EXPECT_NEAR(row.k, c.k, 1e-6 * c.k);   // the peaks are 32-bit floats
        EXPECT_NEAR(row.fresh, c.fresh, 1e-6 * c.fresh);
        EXPECT_EQ(row.limited, c.limited);
    }
}

TEST(AbletonWrite, ChangesOnlyTheValuesOfAdjustedTracks)
{
    testkit::Scratch s;
    wav(s, "Samples/a.wav", 0.5f);
    wav(s, "Samples/b.wav", 0.125f);
    wav(s, "Samples/at-target.wav", float(linear(-12)));
    auto tracks = [](const QString& a1, const QString& a2, const QString& a3, const QString& fa, const QString& b1,
                     const QString& fb) {
        Track frozen{"Frozen", {clip("Samples/a.wav")}, "0.7"};
        frozen.inside = "\t\t\t\t<Freeze Value=\"true\" />\n";
        return std::vector<Track>{
            // A name outside the BMP before every value: ranges count UTF-16 code units.
            {QString::fromUtf8("A \xF0\x9F\x8E\xB5"),
             {clip("Samples/a.wav", a1), Clip{a2, "Samples/a.wav", "", true, {}}, clip("Samples/b.wav", a3)},
             fa},
            frozen,
            {"At target", {clip("Samples/at-target.wav")}, "0.5"},
            {"B", {clip("Samples/b.wav", b1)}, fb},
        };
    };
    // Every new value is longer than the old one.
    const QString before = setXml(tracks("1", "2", "4", "1", "1", "0.25"));
    const QString path = s.file("Set.als", before.toUtf8());   // plain XML
    const QByteArray bytes = testkit::readAll(path);

    const auto [count, out] = applyProject(path, -12);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out, s.path("Set - Trimly -12.als"));
    EXPECT_EQ(testkit::readAll(path), bytes);
    EXPECT_EQ(testkit::readAll(out).left(2), QByteArray("\x1f\x8b"));   // written compressed

    // Track A peaks at 0.5 * 1 (the disabled clip is not heard): k = 0.25119 / 0.5.
    const double ka = linear(-12) / 0.5;
    const double kb = linear(-12) / 0.125;
    const QString after = setXml(tracks(formatG(ka, 14), formatG(2 * ka, 14), formatG(4 * ka, 14), formatG(1 / ka, 14),
                                        formatG(kb, 14), formatG(0.25 / kb, 14)));
    EXPECT_EQ(readGzipText(out), after);

    // A second apply takes the next free name.
    EXPECT_EQ(applyProject(path, -12).second, s.path("Set - Trimly -12 (2).als"));
}

TEST(AbletonWrite, WritesFourteenSignificantDigits)
{
    testkit::Scratch s;
    // A peak of 0.5 for a target of -12 dBFS: k = 0.502377286301916, fader 1.99053585276749.
    wav(s, "a.wav", 0.5f);
    const QString path = writeSet(s, "Set.als", setXml({{"T", {clip("a.wav", "1"), clip("a.wav", "0.3")}, "1"}}));
    const QString text = readGzipText(analyseProject(path, -12).write());
    EXPECT_TRUE(text.contains("<Manual Value=\"1.9905358527675\" />"));
    EXPECT_TRUE(text.contains("<SampleVolume Value=\"0.50237728630192\" />"));
    EXPECT_TRUE(text.contains("<SampleVolume Value=\"0.15071318589057\" />"));
}

TEST(AbletonPlan, GivesItsReasonsInTurkish)
{
    testkit::Scratch s;
    wav(s, "a.wav", 0.5f);
    Track frozen{"Frozen", {clip("a.wav")}};
    frozen.inside = "\t\t\t\t<Freeze Value=\"true\" />\n";
    Track send{"Send", {clip("a.wav")}};
    send.send = "1";
    const QString path = writeSet(s, "Set.als", setXml({{"Mixer", {clip("a.wav")}, ""}, frozen, send}, true));
    const auto run = testkit::runTrimly({"--plan", path, "-12"}, testkit::turkish());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, QString::fromUtf8("Mixer mikser yapısı tanınamadı, dokunulmadı\n"
                                         "Frozen kanal dondurulmuş (freeze), dokunulmadı\n"
                                         "Send pre-fader send kullanıyor, dokunulmadı\n"));
}

TEST(AbletonWrite, SaysWhenTheNewFileCannotBeWritten)
{
    testkit::Scratch s;
    wav(s, "a.wav", 0.5f);
    const QString path = writeSet(s, "Set.als", setXml({{"T", {clip("a.wav")}}}));
    const Plan plan = analyseProject(path, -12);
    failWritesAfterForTesting(0);
    EXPECT_EQ(errorOf([&] { plan.write(); }), "Cannot write “Set - Trimly -12.als”: No space left on device");
    QStringList left = QDir(s.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, QStringList({"Set.als", "a.wav"}));
}

TEST(AbletonPlan, GivesTheSameRowsAndBytesOneAtATimeAndAtOnce)
{
    // Samples shared between clips and tracks, a missing one, a disabled clip.
    testkit::Scratch s;
    for (int i = 0; i < 5; ++i)
        wav(s, QString("Samples/s%1.wav").arg(i), 0.05f, 0.15f * float(i + 1));
    std::vector<Track> tracks;
    for (int t = 0; t < 12; ++t) {
        std::vector<Clip> clips;
        for (int c = 0; c < 4; ++c)
            clips.push_back(Clip{QString::number(0.5 + 0.25 * c), QString("Samples/s%1.wav").arg((t + c) % 5), {},
                                 c == 3, {}});
        if (t == 7)
            clips.push_back(clip("Samples/gone.wav"));
        tracks.emplace_back("T" + QString::number(t), clips, QString::number(0.5 + 0.1 * t));
    }
    testkit::expectSameOneAtATimeAndAtOnce(writeSet(s, "Many.als", setXml(tracks)), -12);
}
