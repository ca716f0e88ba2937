// Writes the seed inputs of every fuzz target: FuzzSeeds <out> [<corpus>].
// Small projects and audio files made as the tests make theirs go to
// <out>/<target>/; with a corpus folder of real project files (kept outside
// the repository), inputs derived from those join them: REAPER projects as
// they are, the audio tracks of Live sets cut out into small plain-XML sets,
// the project.xml of DAWproject files with their embedded audio replaced by a
// short WAVE file, and the audio tracks of Ardour sessions cut out into small
// sessions playing it.
#include "FuzzKit.h"

#include "Engine.h"
#include "files/NewFile.h"
#include "files/Read.h"
#include "files/TemporaryFolder.h"
#include "Paths.h"
#include "archive/Zip.h"
#include "archive/Gzip.h"
#include "text/Patterns.h"
#include "AudioFixtures.h"
#include "ZipFixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>

#include <sndfile.h>

#include <cstdio>
#include <exception>

using namespace trimly;

namespace {

// Inputs longer than the targets read (./dev fuzz sets -max_len) are left out.
constexpr qsizetype largest = 32768;

QString root;

void seed(const char* target, const QByteArray& bytes)
{
    if (bytes.size() > largest)
        return;
    const QString folder = root + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(folder);
    const QString name = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    const QString path = folder + QLatin1Char('/') + name;
    if (!statusOf(path).exists)
        writeNewFile(path, bytes);
}

QByteArray joined(const std::vector<QByteArray>& parts)
{
    QByteArray out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? QByteArray(1, '\0') : QByteArray()) + parts[i];
    return out;
}

// ---- REAPER ----------------------------------------------------------------

const char* const reaperProjects[] = {
    "<REAPER_PROJECT 0.1 \"6.0/linux\" 1600000000\n"
    "  <TRACK {A}\n    NAME Kick\n    VOLPAN 1 0 -1 -1 1\n"
    "    <ITEM\n      POSITION 0\n      LENGTH 0.05\n      VOLPAN 0.5 0 1 -1\n      SOFFS 0.01\n"
    "      <SOURCE WAVE\n        FILE \"a.wav\"\n      >\n    >\n  >\n>\n",

    "<REAPER_PROJECT 0.1\r\n  <TRACK\r\n    NAME \"Lead vox\"\r\n    ISBUS 0 0\r\n"
    "    <ITEM\r\n      LENGTH 1\r\n      MUTE 0 0\r\n      TAKE SEL\r\n      NAME b\r\n      TAKEVOLPAN 0 0.25 -1\r\n"
    "      <SOURCE SECTION\r\n        LENGTH 0.05\r\n        <SOURCE WAVE\r\n          FILE 'a.wav' 1\r\n        >\r\n      >\r\n"
    "      <SOURCE MIDI\r\n        HASDATA 1 960 QN\r\n      >\r\n    >\r\n  >\r\n>\r\n",

    "<REAPER_PROJECT 0.1\n  <TRACK\n    NAME Bus\n    ISBUS 1 1\n    VOLPAN 0.7 0 -1 -1 1\n  >\n"
    "  <TRACK\n    NAME Gtr\n    VOLPAN 2 0 -1 -1 1\n    AUXRECV 0 1 0.5 0 0 0 0 0 0 -1:U 0 -1 ''\n"
    "    <AUXVOLENV\n      ACT 1 -1\n      PT 0 1 0\n    >\n"
    "    <VOLENV2\n      ACT 0 -1\n      PT 0 1 0\n    >\n"
    "    <ITEM\n      LENGTH 0.1\n      PLAYRATE 2 1 0\n      <VOLENV\n        ACT 1\n        PT 0 0.5\n      >\n"
    "      <SOURCE FLAC\n        FILE `a.wav`\n      >\n    >\n  >\n"
    "  <TRACK\n    NAME Keys\n    <ITEM\n      <SOURCE WAVE\n        FILE \"missing.wav\"\n      >\n    >\n  >\n>\n",
};

void reaperSeeds(const QString& corpus)
{
    for (const char* project : reaperProjects) {
        seed("ReaperFuzz", project);
        seed("ReaperFileFuzz", project);
    }
    if (corpus.isEmpty())
        return;
    // Corpus projects are longer than the targets read; libFuzzer keeps their starts.
    QDirIterator it(corpus + QStringLiteral("/reaper"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String(".rpp"), Qt::CaseInsensitive))
            continue;
        const QByteArray start = readWholeFile(path).left(largest);
        seed("ReaperFuzz", start);
        seed("ReaperFileFuzz", start);
    }
}

// ---- Studio One ------------------------------------------------------------

void studioSeeds()
{
    const QByteArray song =
        "<Song><Tracks>"
        "<MediaTrack mediaType=\"Audio\" name=\"Bass\"><UID x:id=\"channelID\" uid=\"c\"/>"
        "<AudioEvent clipID=\"m\"/>"
        "<AudioEvent clipID=\"m\"><Attributes x:id=\"volumeCurve\" level=\"0.5\"/></AudioEvent></MediaTrack>\n"
        "<MediaTrack mediaType=\"Audio\" name=\"Pad &amp; Vox\"><UID x:id=\"channelID\" uid=\"d\"/>"
        "<AudioEvent clipID=\"n\"/><AutomationRegion><Target path=\"AudioTrackChannel/volume\"/>"
        "<Url url=\"media:///env1.envelopex\"/></AutomationRegion></MediaTrack>\n"
        "<MediaTrack mediaType=\"Music\" name=\"Synth\"><UID x:id=\"channelID\" uid=\"e\"/></MediaTrack>"
        "</Tracks></Song>";
    const QByteArray mixer =
        "<AudioMixer><AudioTrackChannel gain=\"1\"><UID x:id=\"uniqueID\" uid=\"c\"/></AudioTrackChannel>\n"
        "<AudioTrackChannel gain=\"0.5\" name=\"d\"><UID x:id=\"uniqueID\" uid=\"d\"/></AudioTrackChannel></AudioMixer>";
    const QByteArray pool = "<MediaPool><AudioClip mediaID=\"m\" peak=\"0.5\"/><AudioClip mediaID=\"n\" peak=\"1e-3\"/></MediaPool>";
    const QByteArray envelope = "{\"events[]}";
    seed("StudioFuzz", joined({song, mixer, pool}));
    seed("StudioFuzz", joined({song, mixer, pool, "env1.envelopex", envelope}));
    seed("StudioFuzz", joined({song, mixer, pool, "env1.envelopex", "{\"events\":[]}"}));
    seed("StudioFuzz", fuzzkit::zipOf({{QStringLiteral("Song/song.xml"), song},
                                       {QStringLiteral("Devices/audiomixer.xml"), mixer},
                                       {QStringLiteral("Song/mediapool.xml"), pool}}));
    seed("MarkupFuzz", song);
    seed("MarkupFuzz", mixer);
    seed("MarkupFuzz", pool);
}

// ---- Ableton Live ------------------------------------------------------------

const char* const liveSet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_433\" Creator=\"Ableton Live 11.0\">\n<LiveSet>\n<Tracks>\n"
    "<AudioTrack Id=\"8\">\n<Name><EffectiveName Value=\"Drums &amp; Perc\" /></Name>\n"
    "<DeviceChain><MainSequencer><ClipSlotList><ClipSlot><ClipSlot><Value>\n"
    "<AudioClip Id=\"0\" Time=\"0\"><Disabled Value=\"false\" />\n"
    "<SampleRef><FileRef><RelativePathType Value=\"3\" /><RelativePath Value=\"a.wav\" /><Path Value=\"/nowhere/a.wav\" />"
    "</FileRef></SampleRef>\n<SampleVolume Value=\"0.5\" /></AudioClip>\n"
    "<AudioClip Id=\"1\" Time=\"4\"><Disabled Value=\"true\" /><SampleRef><FileRef><Path Value=\"b.wav\" /></FileRef>"
    "</SampleRef><SampleVolume Value=\"2\" /></AudioClip>\n"
    "</Value></ClipSlot></ClipSlot></ClipSlotList></MainSequencer>\n"
    "<Mixer><Sends><TrackSendHolder Id=\"0\"><Send><Manual Value=\"0.0003162277571\" /></Send></TrackSendHolder></Sends>\n"
    "<Volume><Manual Value=\"1\" /><AutomationTarget Id=\"12\"><LockEnvelope Value=\"0\" /></AutomationTarget></Volume>\n"
    "</Mixer></DeviceChain>\n<ClipEnvelope><PointeeId Value=\"13\" /></ClipEnvelope>\n"
    "</AudioTrack>\n"
    "<AudioTrack Id=\"9\"><Freeze Value=\"false\" /><DeviceChain><Mixer><Volume><Manual Value=\"0.25\" /></Volume></Mixer>"
    "<AudioClip><SampleRef><RelativePath Value=\"a.wav\" /></SampleRef><SampleVolume Value=\"1\" /></AudioClip>"
    "</DeviceChain></AudioTrack>\n"
    "</Tracks>\n<SendsPre><SendPreBool Id=\"0\" Value=\"false\" /></SendsPre>\n</LiveSet>\n</Ableton>\n";

void abletonSeeds(const QString& corpus)
{
    seed("AbletonFuzz", liveSet);
    seed("AbletonFuzz", gzipText({QString::fromUtf8(liveSet)}));
    seed("MarkupFuzz", liveSet);
    if (corpus.isEmpty())
        return;
    // Each audio track of a corpus set, alone in a set of its own: the tracks
    // are what the analysis reads, the sets around them are far longer.
    static const Pattern head = compilePattern(QStringLiteral("<Ableton [^>]*>"));
    static const Pattern pre = compilePattern(QStringLiteral("<SendsPre>.*?</SendsPre>"));
    QDirIterator it(corpus + QStringLiteral("/ableton"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String(".als")))
            continue;
        QString text;
        try {
            text = readGzipText(path);
        } catch (const EngineError&) {
            continue;
        }
        const auto start = firstMatchFrom(head, text, 0);
        if (!start)
            continue;
        const auto sends = firstMatchFrom(pre, text, 0);
        const QString tail = (sends ? textOf(text, (*sends)[0]) : QString()) + QStringLiteral("\n</Ableton>\n");
        int n = 0;
        for (const Range& track : elementMatches(text, QLatin1StringView("AudioTrack"))) {
            const QByteArray set = (textOf(text, (*start)[0]) + QLatin1Char('\n') + textOf(text, track) + tail).toUtf8();
            seed("AbletonFuzz", set);
            seed("MarkupFuzz", set.left(4096));
            if (++n == 4)
                break;
        }
    }
}

// ---- DAWproject --------------------------------------------------------------

QByteArray dawproject(const QByteArray& structure, const QByteArray& lanes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project version=\"1.0\">\n  <Structure>\n" + structure +
           "  </Structure>\n  <Arrangement>\n    <Lanes>\n" + lanes + "    </Lanes>\n  </Arrangement>\n</Project>\n";
}

void dawprojectSeeds(const QString& corpus)
{
    const QByteArray structure =
        "    <Track id=\"t1\" name=\"Bass\"><Channel id=\"c-t1\"><Volume unit=\"linear\" value=\"0.5\" max=\"2\" id=\"v1\"/>"
        "<Sends><Send type=\"pre\" destination=\"c-fx\"><Volume unit=\"linear\" value=\"0.3\" id=\"s1\"/></Send></Sends>"
        "</Channel></Track>\n"
        "    <Track id=\"t2\" name=\"Keys &amp; Pad\"><Channel id=\"c-t2\" destination=\"c-fx\"><Volume unit=\"decibel\" value=\"-3\"/>"
        "</Channel><Track id=\"t3\" name=\"Inner\"><Channel id=\"c-t3\"><Volume unit=\"linear\" value=\"1\"/></Channel></Track></Track>\n"
        "    <Track id=\"fx\" name=\"FX\"><Channel id=\"c-fx\"><Volume unit=\"linear\" value=\"1\"/></Channel></Track>\n";
    const QByteArray lanes =
        "      <Lanes track=\"t1\"><Clips><Clip><Audio><File path=\"audio/a.wav\"/></Audio></Clip>"
        "<Clip><Warps><Audio><File path=\"audio/a.wav\"/></Audio></Warps></Clip></Clips></Lanes>\n"
        "      <Lanes track=\"t2\"><Clips><Clip><Audio><File path=\"audio/b.wav\" external=\"true\"/></Audio></Clip></Clips>"
        "<Notes><Note key=\"60\"/></Notes></Lanes>\n"
        "      <Lanes track=\"t3\"><Clips><Clip reference=\"x\"/></Clips><Points><Target parameter=\"v1\"/></Points></Lanes>\n";
    const QByteArray xml = dawproject(structure, lanes);
    const QByteArray small = dawproject(
        "    <Track id=\"t\" name=\"Kick\"><Channel id=\"c-t\"><Volume unit=\"linear\" value=\"1\"/></Channel></Track>\n",
        "      <Lanes track=\"t\"><Clips><Clip><Audio><File path=\"audio/a.wav\"/></Audio></Clip></Clips></Lanes>\n");
    const QByteArray entities =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE Project [<!ENTITY a \"aa\"><!ENTITY b \"&a;&a;\">]>\n"
        "<Project><Structure><Track id=\"t\" name=\"&b;&#x1F3B8;\"><Channel><Volume value=\"1\"/></Channel></Track>"
        "</Structure><Lanes track=\"t\"><Audio><File path=\"audio/a.wav\"/></Audio></Lanes><![CDATA[<x>]]></Project>\n";
    for (const QByteArray& x : {xml, small, entities}) {
        seed("DawprojectFuzz", x);
        seed("DawprojectFileFuzz", x);
    }
    const QByteArray wav = fuzzkit::wave(0.25f, 64);
    seed("DawprojectFileFuzz", joined({xml, "audio/b.wav", wav}));
    seed("DawprojectFileFuzz", fuzzkit::zipOf({{QStringLiteral("project.xml"), small}, {QStringLiteral("audio/a.wav"), wav}}));
    seed("ZipFuzz", fuzzkit::zipOf({{QStringLiteral("project.xml"), small}, {QStringLiteral("audio/a.wav"), wav}}));
    if (corpus.isEmpty())
        return;
    QDirIterator it(corpus + QStringLiteral("/dawproject"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String(".dawproject")))
            continue;
        try {
            const Zip zip = Zip::read(path);
            const QByteArray project = zip.data(zip.entry(QStringLiteral("project.xml")));
            seed("DawprojectFuzz", project);
            // Every other entry as a short WAVE file under its own name.
            std::vector<QByteArray> parts{project};
            for (const ZipEntry& e : zip.entries)
                if (e.name() != QLatin1String("project.xml") && e.name() != QLatin1String("metadata.xml"))
                    parts.insert(parts.end(), {e.name().toUtf8(), wav});
            seed("DawprojectFileFuzz", joined(parts));
            seed("ZipFuzz", trimly::readWholeFile(path));
        } catch (const EngineError&) {
        }
    }
}

// ---- Audio -------------------------------------------------------------------

// An audio input: the extension's number, two bytes for the region, the file.
void audioSeed(int extension, const QString& path)
{
    seed("AudioFuzz", QByteArray(1, char(extension)) + QByteArray("\x05\x02", 2) + readWholeFile(path));
}

void audioSeeds()
{
    TemporaryFolder folder;
    const auto x = fixtures::notes(400, 2, 8000);
    struct Kind {
        int extension;
        const char* name;
        int format;
    };
    const Kind kinds[] = {
        {0, "pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {0, "u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {0, "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {0, "pcm32.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_32},
        {0, "double.w64", SF_FORMAT_W64 | SF_FORMAT_DOUBLE},
        {1, "pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {1, "s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},
        {2, "pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {3, "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {3, "opus.ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {4, "layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {6, "alaw.caf", SF_FORMAT_CAF | SF_FORMAT_ALAW},
        {0, "ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
    };
    for (const Kind& k : kinds) {
        const QString path = folder.path() + QLatin1Char('/') + QLatin1String(k.name);
        try {
            fixtures::writeSndfile(path, k.format, 8000, 2, x);
            audioSeed(k.extension, path);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "no %s seed: %s\n", k.name, e.what());
        }
    }
    const std::vector<float> hot = {0.5f, -1.5f, 1e-40f, -0.0f, 3.0e38f, 0.25f, 0.125f, -0.75f};
    const QString hotPath = folder.path() + QStringLiteral("/hot.wav");
    fixtures::writeSndfile(hotPath, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1000, 1, hot);
    audioSeed(0, hotPath);
    struct Encoded {
        int extension;
        const char* name;
        const char* codec;
        const char* container;
    };
    for (const Encoded& e : {Encoded{5, "aac.m4a", "aac", "ipod"}, Encoded{7, "pack.wv", "wavpack", "wv"}}) {
        const QString path = folder.path() + QLatin1Char('/') + QLatin1String(e.name);
        try {
            fixtures::encodeFfmpeg(path, e.codec, e.container, 8000, 2, fixtures::notes(2048, 2, 8000));
            audioSeed(e.extension, path);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "no %s seed: %s\n", e.name, error.what());
        }
    }
}

// ---- Ardour ---------------------------------------------------------------------

// A session of one version whose tracks play "a.wav": a stereo region, a
// muted one, a pre-fader send, fader automation, a bus and a MIDI track.
QByteArray ardourSession(int version)
{
    const bool ids = version >= 6000;
    auto time = [&](int samples) {
        return version >= 7000 ? "a" + QByteArray::number(qint64(samples) * 5880) : QByteArray::number(samples);
    };
    auto region = [&](const char* id, const QByteArray& sources, const char* scale, const char* muted) {
        return "<Region name=\"r\" muted=\"" + QByteArray(muted) + "\" start=\"" + time(10) + "\" length=\"" + time(60) +
               (version >= 7000 ? "@a0" : "") + "\" scale-amplitude=\"" + scale + "\" id=\"" + id + "\" type=\"audio\" " +
               sources + "><Envelope><AutomationList automation-id=\"envelope\" state=\"Off\"><events>" + time(0) +
               " 1\n</events></AutomationList></Envelope></Region>\n";
    };
    auto route = [&](const char* id, const char* name, const char* playlist, const QByteArray& inside) {
        return "<Route version=\"" + QByteArray::number(version) + "\" id=\"" + id + "\" name=\"" + name +
               "\" default-type=\"audio\" active=\"1\"" + (ids ? " audio-playlist=\"" + QByteArray(playlist) + "\"" : QByteArray()) +
               ">" + inside + (ids ? QByteArray() : "<Diskstream playlist=\"" + QByteArray(playlist) + "\"/>") + "</Route>\n";
    };
    auto amp = [](const char* value, const char* state) {
        return "<Processor type=\"amp\"><Automation><AutomationList automation-id=\"gain\" state=\"" + QByteArray(state) +
               "\"/></Automation><Controllable name=\"gaincontrol\" value=\"" + value + "\"/></Processor>";
    };
    const QByteArray send = version < 6000
        ? "<Processor type=\"intsend\" role=\"Aux\"><Processor type=\"amp\"><Controllable name=\"gaincontrol\" value=\"0.5\"/></Processor></Processor>"
        : "<Processor type=\"intsend\" role=\"Aux\"><Automation><AutomationList automation-id=\"send\" state=\"Off\"/></Automation>"
          "<Controllable name=\"gaincontrol\" value=\"0.5\"/></Processor>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Session version=\"" + QByteArray::number(version) +
           "\" sample-rate=\"1000\">\n<Config><Option name=\"max-gain\" value=\"2\"/></Config>\n"
           "<Sources><Source name=\"a.wav\" type=\"audio\" id=\"1\"" + (ids ? " gain=\"0.5\"" : "") +
           "/><Source name=\"gone.wav\" type=\"audio\" id=\"2\"/></Sources>\n<Routes>\n" +
           route("10", "Pad", ids ? "20" : "Pad.1", amp("1", "Off")) + route("11", "Vox", ids ? "21" : "Vox.1", send + amp("0.7", "Off")) +
           route("12", "Gtr", ids ? "22" : "Gtr.1", amp("1", "Play")) +
           "<Route id=\"13\" name=\"Bus\">" + amp("1", "Off") + "</Route>\n"
           "<Route id=\"14\" name=\"Synth\" default-type=\"midi\" midi-playlist=\"23\"/>\n</Routes>\n<Playlists>\n"
           "<Playlist id=\"20\" name=\"Pad.1\" type=\"audio\">" + region("30", "source-0=\"1\" source-1=\"1\"", "1", "0") +
           region("31", "source-0=\"2\"", "2", "1") + "</Playlist>\n"
           "<Playlist id=\"21\" name=\"Vox.1\" type=\"audio\">" + region("32", "source-0=\"1\"", "0.25", "0") + "</Playlist>\n"
           "<Playlist id=\"22\" name=\"Gtr.1\" type=\"audio\">" + region("33", "source-0=\"1\"", "1", "0") + "</Playlist>\n"
           "<Playlist id=\"23\" name=\"Synth.1\" type=\"midi\"/>\n</Playlists>\n" +
           (version >= 7000 ? "<TempoMap superclocks-per-second=\"282240000\"/>\n" : "") + "</Session>\n";
}

// Sessions of every form for the Ardour target; with a corpus, each audio
// track of its sessions alone in a small session of its own: the route's
// opening tag, its sends and amp, and its playlist's first regions, playing
// "a.wav".
void ardourInputs(const QString& corpus)
{
    for (int version : {3002, 6000, 7003})
        seed("ArdourFuzz", ardourSession(version));
    if (corpus.isEmpty())
        return;
    static const QRegularExpression route("<Route [^>]*>.*?</Route>", QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression processor("<Processor [^>]*type=\"(?:amp|intsend|send)\".*?</Processor>",
                                              QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression playlistId("audio-playlist=\"([^\"]*)\"|<Diskstream [^>]*playlist=\"([^\"]*)\"");
    static const QRegularExpression sourceIds("source-\\d+=\"([^\"]*)\"");
    static const QRegularExpression head("^.*?<Session [^>]*>", QRegularExpression::DotMatchesEverythingOption);
    QDirIterator it(corpus + QStringLiteral("/ardour"), {QStringLiteral("*.ardour")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString text = QString::fromUtf8(readWholeFile(it.next()));
        const QString start = head.match(text).captured(0);
        const auto tempo = QRegularExpression("<TempoMap [^>]*>").match(text);
        for (const auto& r : route.globalMatch(text)) {
            const QString block = r.captured(0);
            const auto id = playlistId.match(block);
            if (!id.hasMatch())
                continue;
            const QString key = id.captured(1).isEmpty() ? "name=\"" + id.captured(2) + "\"" : "id=\"" + id.captured(1) + "\"";
            const qsizetype at = text.indexOf("<Playlist " + key);
            if (at < 0)
                continue;
            const QString playlist = text.mid(at, text.indexOf("</Playlist>", at) + 11 - at);
            QString routeText = block.left(block.indexOf('>') + 1);
            for (const auto& p : processor.globalMatch(block))
                routeText += p.captured(0);
            const auto disk = QRegularExpression("<Diskstream [^>]*/>").match(block);
            routeText += (disk.hasMatch() ? disk.captured(0) : QString()) + "</Route>";
            QString regions = playlist.left(playlist.indexOf('>') + 1);
            QStringList ids;
            qsizetype from = 0;
            for (int n = 0; n < 2; ++n) {
                const qsizetype open = playlist.indexOf("<Region ", from);
                if (open < 0)
                    break;
                const qsizetype close = playlist.indexOf("</Region>", open);
                const qsizetype selfClosed = playlist.indexOf("/>", open);
                const qsizetype end = close < 0 ? selfClosed + 2 : close + 9;
                const QString one = playlist.mid(open, end - open);
                regions += one.left(one.indexOf('>') + 1) + (one.endsWith("/>") ? "" : "</Region>");
                for (const auto& s : sourceIds.globalMatch(one.left(one.indexOf('>'))))
                    ids << s.captured(1);
                from = end;
            }
            regions += "</Playlist>";
            QString sources;
            ids.removeDuplicates();
            for (const QString& s : ids)
                sources += "<Source name=\"a.wav\" type=\"audio\" id=\"" + s + "\"/>";
            const QString session = start + "<Sources>" + sources + "</Sources><Routes>" + routeText + "</Routes><Playlists>" +
                                    regions + "</Playlists>" + (tempo.hasMatch() ? tempo.captured(0) + "</TempoMap>" : QString()) +
                                    "</Session>\n";
            seed("ArdourFuzz", session.toUtf8());
        }
    }
}

// ---- ZIP and markup ------------------------------------------------------------

void zipSeeds()
{
    using fixtures::Member;
    Member stored{"a.txt", "stored text"};
    Member descriptor = fixtures::deflatedMember("Song/song.xml", "<Song/>");
    descriptor.descriptor = true;
    Member bom = fixtures::deflatedMember("\xEF\xBB\xBF" "b.xml", "<b/>");
    bom.comment = "note";
    bom.extra = QByteArray("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);
    seed("ZipFuzz", fixtures::makeZip({stored, descriptor, bom}, "archive comment"));
    seed("ZipFuzz", fixtures::makeZip({fixtures::deflatedMember("x", QByteArray(3000, 'x'))}));
}

void markupSeeds()
{
    for (const char* text : {"<a Value=\"1.5\">x</a><a>y</a >", "<a\tValue='2' Value=\"0x1p-3\"/>",
                             "&lt;&amp;amp;&quot;&apos;&gt;", "-1e-320", "  nan", "<ab><a b=\"c\"></a></ab>"})
        seed("MarkupFuzz", text);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: FuzzSeeds <out> [<corpus>]\n");
        return 2;
    }
    root = pathFromBytes(QByteArrayView(argv[1]));
    QString corpus = argc > 2 ? pathFromBytes(QByteArrayView(argv[2])) : QString();
    if (!corpus.isEmpty() && !statusOf(corpus).directory) {
        std::fprintf(stderr, "no corpus at %s: generated seeds only\n", argv[2]);
        corpus.clear();
    }
    try {
        reaperSeeds(corpus);
        studioSeeds();
        abletonSeeds(corpus);
        dawprojectSeeds(corpus);
        ardourInputs(corpus);
        audioSeeds();
        zipSeeds();
        markupSeeds();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FuzzSeeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
