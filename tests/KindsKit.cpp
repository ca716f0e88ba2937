#include "KindsKit.h"

#include "ArdourKit.h"
#include "AudioFixtures.h"
#include "DawprojectKit.h"
#include "ZipFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <sndfile.h>
#include <zlib.h>

#include <cmath>
#include <stdexcept>

namespace kinds {

void sine(const testkit::Scratch& s, const QString& name, double dbfs, double seconds)
{
    const auto frames = size_t(seconds * 48000);
    std::vector<float> x(frames);
    const double a = std::pow(10.0, dbfs / 20);
    for (size_t i = 0; i < frames; ++i)
        x[i] = float(a * std::sin(2 * M_PI * 1000 * double(i) / 48000));
    QDir().mkpath(QFileInfo(s.path(name)).path());
    fixtures::writeSndfile(s.path(name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x);
}

void stem(const testkit::Scratch& s, const QString& name, float peak, int format)
{
    std::vector<float> x(4800, peak / 4);
    x[100] = -peak;
    QDir().mkpath(QFileInfo(s.path(name)).path());
    fixtures::writeSndfile(s.path(name), format ? format : SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x);
}

QString studioSong(const testkit::Scratch& s)
{
    const QByteArray song = "<MediaTrack mediaType=\"Audio\" name=\"Bass\"><UID x:id=\"channelID\" uid=\"c\"/>"
                            "<AudioEvent clipID=\"m\"/></MediaTrack>";
    const QByteArray mixer = "<AudioTrackChannel gain=\"1\"><UID x:id=\"uniqueID\" uid=\"c\"/></AudioTrackChannel>";
    const QByteArray pool = "<AudioClip mediaID=\"m\" peak=\"0.5\"/>";
    return s.file("Song.song", fixtures::makeZip({fixtures::deflatedMember("Song/song.xml", song),
                                                  fixtures::deflatedMember("Devices/audiomixer.xml", mixer),
                                                  fixtures::deflatedMember("Song/mediapool.xml", pool)}));
}

QString reaperProject(const testkit::Scratch& s)
{
    const QString text = "<REAPER_PROJECT 0.1\n"
                         "  <TRACK\n    NAME Lead\n    VOLPAN 1 0 -1 -1 1\n"
                         "    <ITEM\n      LENGTH 3\n      VOLPAN 1 0 1 -1\n      <SOURCE WAVE\n        FILE \"a.wav\"\n      >\n    >\n"
                         "    <ITEM\n      LENGTH 3\n      VOLPAN 0.5 0 1 -1\n      <SOURCE WAVE\n        FILE \"b.wav\"\n      >\n    >\n"
                         "  >\n"
                         "  <TRACK\n    NAME Bus\n    VOLPAN 0.5 0 -1 -1 1\n    AUXRECV 0 3 0.8 0 0 0 0 0 0 -1:U 0 -1 ''\n  >\n"
                         ">\n";
    return s.file("Mix.rpp", text.toUtf8());
}

QString reaperProjectWithAudio(const testkit::Scratch& s)
{
    sine(s, "a.wav", -6);
    sine(s, "b.wav", -3);
    return reaperProject(s);
}

QString liveSet(const testkit::Scratch& s)
{
    stem(s, "Samples/Vox.wav", 0.5f);
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_433\" Creator=\"Ableton Live 11.3.4\">\n"
        "\t<LiveSet>\n\t\t<Tracks>\n"
        "\t\t\t<AudioTrack Id=\"10\">\n"
        "\t\t\t\t<Name>\n\t\t\t\t\t<EffectiveName Value=\"Vox\" />\n\t\t\t\t</Name>\n"
        "\t\t\t\t<DeviceChain>\n\t\t\t\t\t<Mixer>\n"
        "\t\t\t\t\t\t<Sends />\n"
        "\t\t\t\t\t\t<Volume>\n\t\t\t\t\t\t\t<LomId Value=\"0\" />\n\t\t\t\t\t\t\t<Manual Value=\"1\" />\n"
        "\t\t\t\t\t\t</Volume>\n"
        "\t\t\t\t\t</Mixer>\n\t\t\t\t\t<MainSequencer>\n"
        "\t\t\t\t\t\t<AudioClip Id=\"0\" Time=\"0\">\n"
        "\t\t\t\t\t\t\t<Disabled Value=\"false\" />\n"
        "\t\t\t\t\t\t\t<SampleRef>\n\t\t\t\t\t\t\t\t<FileRef>\n"
        "\t\t\t\t\t\t\t\t\t<RelativePathType Value=\"3\" />\n"
        "\t\t\t\t\t\t\t\t\t<RelativePath Value=\"Samples/Vox.wav\" />\n"
        "\t\t\t\t\t\t\t\t\t<Path Value=\"\" />\n"
        "\t\t\t\t\t\t\t\t</FileRef>\n\t\t\t\t\t\t\t</SampleRef>\n"
        "\t\t\t\t\t\t\t<SampleVolume Value=\"1\" />\n"
        "\t\t\t\t\t\t</AudioClip>\n"
        "\t\t\t\t\t</MainSequencer>\n\t\t\t\t</DeviceChain>\n"
        "\t\t\t</AudioTrack>\n"
        "\t\t</Tracks>\n\t\t<SendsPre />\n\t</LiveSet>\n</Ableton>\n";
    return s.file("Set.als", gzip(xml));
}

QString dawproject(const testkit::Scratch& s)
{
    const QString xml = dawkit::project(dawkit::track("t1", "Lead", dawkit::volume("value=\"1\"")),
                                        dawkit::lanes("t1", dawkit::clip("audio/lead.wav")));
    return dawkit::archive(s, "Session.dawproject", xml, {{"audio/lead.wav", dawkit::wav(0.5f)}});
}

QString ardourSession(const testkit::Scratch& s)
{
    ardourkit::tone(s.path("interchange/Song/audiofiles/Vox.wav"), 1, 0.5f);
    const ardourkit::Writer w(7003);
    return s.file("Song.ardour", w.session(w.source("1", "Vox.wav"), w.playlist("3", "Vox.1", w.region("4", {"1"}, 0, 1)),
                                                w.track("2", "Vox", "3", "Vox.1", "1")));
}

QByteArray gzip(const QByteArray& bytes)
{
    return fixtures::zlibDeflate(bytes, Z_DEFAULT_COMPRESSION, MAX_WBITS + 16);
}

std::optional<QByteArray> gunzip(const QByteArray& bytes)
{
    if (!bytes.startsWith("\x1f\x8b"))
        return bytes;
    QByteArray out;
    qsizetype at = 0;
    while (at < bytes.size()) {   // one member after another
        z_stream z{};
        if (inflateInit2(&z, MAX_WBITS + 16) != Z_OK)
            return std::nullopt;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData() + at));
        z.avail_in = uInt(bytes.size() - at);
        char buffer[65536];
        int rc = Z_OK;
        while (rc == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            rc = inflate(&z, Z_NO_FLUSH);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        }
        at += qsizetype(z.total_in);
        inflateEnd(&z);
        if (rc != Z_STREAM_END)
            return std::nullopt;
    }
    return out;
}

QByteArray editEntry(const QByteArray& zip, const QString& name, const std::function<QByteArray(QByteArray)>& edit)
{
    testkit::Scratch s;
    std::vector<fixtures::Member> members;
    for (const auto& [entry, data] : dawkit::entries(s.file("a.zip", zip)))
        members.push_back(fixtures::deflatedMember(entry.toUtf8(), entry == name ? edit(data) : data));
    return fixtures::makeZip(members);
}

QMap<QString, QByteArray> everything(const QString& path)
{
    QMap<QString, QByteArray> out;
    if (!QFileInfo(path).isDir()) {
        out.insert(QString(), testkit::readAll(path));
        return out;
    }
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        out.insert(QDir(path).relativeFilePath(entry),
                   it.fileInfo().isDir() && !it.fileInfo().isSymLink() ? QByteArray("<folder>") : testkit::readAll(entry));
    }
    return out;
}

} // namespace kinds
