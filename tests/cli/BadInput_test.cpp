// Bad inputs of every kind through the real command line, made in a scratch
// folder: each gets its clear message and exit status 1 or, when the project
// still reads, the plan row its handler prints (a track left untouched and
// why), within bounded time and memory, and nothing is written.
#include "Child.h"
#include "AudioFixtures.h"
#include "TestKit.h"
#include "ZipFixtures.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <fcntl.h>
#include <cmath>
#include <netinet/in.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

using fixtures::Member;

namespace {

// Limits of one run: every case ends within seconds, its resident size stays
// under a gigabyte, and it runs with no more address space than that, so
// memory it would take past it fails the run instead of being counted. The
// sanitizers' shadow memory, quarantine and reserved address space make
// neither a measure of the program's own; their runs check time only, and
// more loosely.
constexpr double secondsLimit = 60;
constexpr long memoryLimitKiB = 1024 * 1024;          // 1 GiB
constexpr qint64 addressSpaceLimit = qint64(1) << 30;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool measuresMemory = false;
#else
constexpr bool measuresMemory = true;
#endif
constexpr double promptSeconds = 15;

// A name with spaces, quotes, a line break and a character outside the BMP.
const QString odd = QString::fromUtf8("a \"b\" 'c'\nd \xF0\x9D\x84\x9E");

struct Case {
    const char* what;
    QString path;
    QString out;      // the whole standard output
    int status = 1;
    qint64 addressSpace = addressSpaceLimit;
};

// Every name under a folder with its size: what a run must leave as it was.
QStringList listing(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        out << info.filePath() + QLatin1Char(' ') + QString::number(info.isSymLink() ? -1 : info.size());
    }
    out.sort();
    return out;
}

// Plans each case, and applies those that are refused: the same answer
// either way, and nothing in the scratch folder changes.
void check(const testkit::Scratch& s, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        for (const char* mode : {"--plan", "--apply"}) {
            if (c.status == 0 && mode == QLatin1String("--apply"))
                continue;   // an apply of a readable project writes its copy
            SCOPED_TRACE(std::string(c.what) + " " + mode);
            const QStringList before = listing(s.path());
            // Two workers, so that the address space the run needs is the
            // same on a machine of any number of cores.
            const testkit::Measured m = testkit::runMeasured({mode, c.path, "-12", "--threads", "2"}, secondsLimit,
                                                             measuresMemory ? c.addressSpace : 0);
            EXPECT_FALSE(m.timedOut) << "after " << m.seconds << " s";
            EXPECT_EQ(m.status, c.status);
            // Results on standard output, an error on standard error naming the path.
            EXPECT_EQ(QString::fromUtf8(m.out), c.status == 0 ? c.out : QString());
            const QString noTracks = "No audio tracks in this project. MIDI and instrument tracks are not listed.\n";
            EXPECT_EQ(QString::fromUtf8(m.err), c.status != 0    ? testkit::errorLine(c.path, c.out)
                                                : c.out.isEmpty() ? testkit::errorLine(c.path, noTracks)
                                                                  : QString());
            if (measuresMemory) {
                EXPECT_GT(m.peakKiB, 0);
                EXPECT_LT(m.peakKiB, memoryLimitKiB);
                EXPECT_LT(m.seconds, promptSeconds);
            }
            EXPECT_EQ(listing(s.path()), before);
        }
    }
}

// Raw DEFLATE of `prefix`, `pattern` `times` over, then `suffix`.
QByteArray deflatedRepeats(const QByteArray& prefix, const QByteArray& pattern, qint64 times, const QByteArray& suffix)
{
    return fixtures::deflatedRun(prefix, pattern, times * pattern.size(), suffix);
}

// The same as a gzip file.
QByteArray gzippedRun(const QByteArray& prefix, const QByteArray& pattern, qint64 times, const QByteArray& suffix)
{
    const qint64 perBlock = std::max<qint64>(1, (1 << 20) / pattern.size());
    const QByteArray block = pattern.repeated(perBlock);
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(block.constData()), uInt(block.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(prefix.constData()), uInt(prefix.size()));
    qint64 left = times;
    for (; left >= perBlock; left -= perBlock)
        crc = crc32_combine(crc, blockCrc, block.size());
    const QByteArray tail = pattern.repeated(left) + suffix;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(tail.constData()), uInt(tail.size()));
    const quint32 size = quint32(prefix.size() + times * pattern.size() + suffix.size());
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflatedRepeats(prefix, pattern, times, suffix);
    for (quint32 v : {quint32(crc), size})
        for (int i = 0; i < 4; ++i)
            out += char(v >> (8 * i));
    return out;
}

QByteArray gzippedRun(const QByteArray& prefix, char fill, qint64 count, const QByteArray& suffix)
{
    return gzippedRun(prefix, QByteArray(1, fill), count, suffix);
}

// Writes `prefix`, `pattern` `times` over and `suffix` as the file `name` in
// the scratch folder, a megabyte at a time: a large input is never held whole.
QString streamed(const testkit::Scratch& s, const QString& name, const QByteArray& prefix, const QByteArray& pattern,
                 qint64 times, const QByteArray& suffix)
{
    QFile file(s.path(name));
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write a fixture");
    const qint64 perBlock = std::max<qint64>(1, (1 << 20) / pattern.size());
    const QByteArray block = pattern.repeated(perBlock);
    bool written = file.write(prefix) == prefix.size();
    qint64 left = times;
    for (; left >= perBlock; left -= perBlock)
        written = written && file.write(block) == block.size();
    const QByteArray tail = pattern.repeated(left) + suffix;
    written = written && file.write(tail) == tail.size();
    if (!written || !file.flush())
        throw std::runtime_error("cannot write a fixture");
    return file.fileName();
}

QByteArray gzipOf(const QByteArray& text)
{
    return gzippedRun(text, ' ', 0, {});
}

// A member whose stored data inflates to `prefix`, `pattern` `times` over, `suffix`.
Member bomb(const QByteArray& name, const QByteArray& prefix, const QByteArray& pattern, qint64 times,
            const QByteArray& suffix)
{
    Member m{name, deflatedRepeats(prefix, pattern, times, suffix), 8};
    m.usize = quint64(prefix.size() + times * pattern.size() + suffix.size());
    m.crc = 0;   // the reader does not check it
    return m;
}

// A member whose stored data inflates to `prefix`, `count` bytes `fill`, `suffix`.
Member bomb(const QByteArray& name, const QByteArray& prefix, qint64 count, const QByteArray& suffix, char fill = ' ')
{
    return bomb(name, prefix, QByteArray(1, fill), count, suffix);
}

// The archive with its end record's directory offset pointing past the end.
QByteArray directoryOutside(QByteArray zip)
{
    const qint64 end = zip.lastIndexOf("PK\x05\x06");
    const quint32 outside = quint32(zip.size()) + 1000;
    for (int i = 0; i < 4; ++i)
        zip[end + 16 + i] = char(outside >> (8 * i));
    return zip;
}

// A file of `size` bytes that are all a hole: it takes no room.
QString sparse(const testkit::Scratch& s, const QString& name, qint64 size)
{
    const QString path = s.file(name, "");
    if (::truncate(QFile::encodeName(path).constData(), size) != 0)
        throw std::runtime_error("truncate");
    return path;
}

QString fifo(const testkit::Scratch& s, const QString& name)
{
    const QString path = s.path(name);
    if (::mkfifo(QFile::encodeName(path).constData(), 0666) != 0)
        throw std::runtime_error("mkfifo");
    return path;
}

QString link(const testkit::Scratch& s, const QString& name, const QString& target)
{
    const QString path = s.path(name);
    if (!QFile::link(target, path))
        throw std::runtime_error("link");
    return path;
}

// A mono float WAVE file of these samples.
QByteArray wave(const std::vector<float>& samples)
{
    testkit::Scratch s;
    fixtures::writeSndfile(s.path("w.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, samples);
    return testkit::readAll(s.path("w.wav"));
}

// The WAVE file with its data chunk claiming `bytes`, whatever follows.
QByteArray lyingLength(QByteArray wav, quint32 bytes)
{
    const qint64 data = wav.indexOf("data");
    for (int i = 0; i < 4; ++i)
        wav[data + 4 + i] = char(bytes >> (8 * i));
    return wav;
}

const QString notReaper = "This is not a readable REAPER project.\n";
const QString unreadableZip = "This project file could not be read.\n";
const QString notLive = "This is not an Ableton Live set.\n";
const QString unreadableLive = "This Live set could not be read.\n";
const QString missing = "audio file missing or unreadable, left untouched";
const QString tooLarge = "This project is too large to read.\n";

} // namespace

TEST(BadInput, StudioOneSongs)
{
    testkit::Scratch s;
    auto doc = [](const char* name, const QByteArray& text) { return fixtures::deflatedMember(name, text); };
    const Member song = doc("Song/song.xml",
                            "<MediaTrack mediaType=\"Audio\" name=\"Bass\"><UID x:id=\"channelID\" uid=\"c\"/>"
                            "<AudioEvent clipID=\"m\"/></MediaTrack>");
    const Member mixer = doc("Devices/audiomixer.xml",
                             "<AudioTrackChannel gain=\"1\"><UID x:id=\"uniqueID\" uid=\"c\"/></AudioTrackChannel>");
    const Member pool = doc("Song/mediapool.xml", "<AudioClip mediaID=\"m\" peak=\"0.5\"/>");
    const QByteArray good = fixtures::makeZip({song, mixer, pool});
    Member huge = song;
    huge.usize = 0xFFFFFFFF;
    const Member notUtf8 = doc("Song/song.xml", "<MediaTrack name=\"\xFF\xFE\"/>");
    const QByteArray trackHead = "<MediaTrack mediaType=\"Audio\" name=\"Bass\"><UID x:id=\"channelID\" uid=\"c\"/>";
    const QByteArray trackTail = "<AudioEvent clipID=\"m\"/></MediaTrack>";

    // Tracks whose volume automation is an envelope of 1 GiB, empty (its
    // events end it) or not: it is inflated through a small buffer to its end.
    const QByteArray automated =
        "<MediaTrack mediaType=\"Audio\" name=\"Bass\"><UID x:id=\"channelID\" uid=\"c\"/><AudioEvent clipID=\"m\"/>"
        "<AutomationRegion><Attributes x:id=\"target\" id=\"AudioTrackChannel/volume\"/>"
        "<Url x:id=\"envelope\" url=\"media:///Envelopes/big.envelopex\"/></AutomationRegion></MediaTrack>";
    const qint64 gib = qint64(1) << 30;

    check(s, {
        {"an empty file", s.file(odd + ".song", ""), unreadableZip},
        {"a sparse file of 3 GB that is no archive", sparse(s, "sparse.song", 3 * gib), unreadableZip},
        {"an empty envelope of 1 GiB",
         s.file("empty-envelope.song", fixtures::makeZip({doc("Song/song.xml", automated), mixer, pool,
                                                          bomb("Envelopes/big.envelopex", "{", gib, "\"events[]}")})),
         "Bass -5.979 5.979 \n", 0},
        {"an envelope of 1 GiB with automation",
         s.file("full-envelope.song", fixtures::makeZip({doc("Song/song.xml", automated), mixer, pool,
                                                         bomb("Envelopes/big.envelopex", "{", gib, "[[0,1]]}")})),
         "Bass has volume automation, left untouched\n", 0},
        {"a truncated file", s.file("cut.song", good.left(good.size() / 2)), unreadableZip},
        {"gzip bytes", s.file("gz.song", gzipOf("<Song/>")), unreadableZip},
        {"a directory outside the file", s.file("outside.song", directoryOutside(good)), "Bad project file\n"},
        {"an entry claiming 4 GiB", s.file("huge.song", fixtures::makeZip({huge, mixer, pool})), tooLarge},
        {"a deflate bomb past the limit",
         s.file("bomb.song", fixtures::makeZip({bomb("Song/song.xml", "<Song>", 0x1FFFFFF0, "</Song>"), mixer, pool})),
         tooLarge},
        {"a deflate bomb within the limit",
         s.file("bomb2.song", fixtures::makeZip({bomb("Song/song.xml", "<Song>", (128 << 20) - 1024, "</Song>"), mixer, pool})),
         "", 0},
        {"an envelope that is a deflate bomb",
         s.file("envelope.song", fixtures::makeZip({song, mixer, pool, bomb("Envelopes/a.envelopex", "{", 0x1FFFFFF0, "}")})),
         "Bass -5.979 5.979 \n", 0},
        {"a document that is not UTF-8", s.file("latin.song", fixtures::makeZip({notUtf8, mixer, pool})),
         "Bad text encoding\n"},
        {"a million tracks",
         s.file("tracks.song", fixtures::makeZip({bomb("Song/song.xml", {}, "<MediaTrack></MediaTrack>", 1000000, {}), mixer, pool})),
         tooLarge},
        {"five million events in one track",
         s.file("events.song", fixtures::makeZip({bomb("Song/song.xml", trackHead, "<AudioEvent clipID=\"m\"/>", 5000000, "</MediaTrack>"), mixer, pool})),
         tooLarge},
        {"media-pool clips past the limit",
         s.file("pool.song", fixtures::makeZip({song, mixer, bomb("Song/mediapool.xml", {}, "<AudioClip mediaID=\"m\" peak=\"0.5\"/>", 250001, {})})),
         tooLarge},
        {"a mixer of millions of channels",
         s.file("mixer.song", fixtures::makeZip({song, bomb("Devices/audiomixer.xml", {}, "<AudioTrackChannel gain=\"1\"><UID x:id=\"uniqueID\" uid=\"c\"/></AudioTrackChannel>", 1500000, {}), pool})),
         tooLarge},
        {"a track name of 100 MB",
         s.file("name.song", fixtures::makeZip({bomb("Song/song.xml", "<MediaTrack mediaType=\"Audio\" name=\"", 100 << 20,
                                                     "\"><UID x:id=\"channelID\" uid=\"c\"/>" + trackTail, 'n'), mixer, pool})),
         QString(1024, 'n') + QChar(0x2026) + " -5.979 5.979 \n", 0},
        {"a pipe", fifo(s, "pipe.song"), "Cannot read “pipe.song”: it is not a regular file\n"},
        {"a device", link(s, odd + " zero.song", "/dev/zero"),
         QString::fromUtf8("Cannot read “a \"b\" 'c' d \xF0\x9D\x84\x9E zero.song”: it is not a regular file\n")},
    });
}

TEST(BadInput, AbletonLiveSets)
{
    testkit::Scratch s;
    const QByteArray set = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\">\n<LiveSet/>\n</Ableton>\n";
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\">\n<LiveSet><Tracks>";
    const QByteArray tail = "</Tracks></LiveSet>\n</Ableton>\n";
    const QByteArray gz = gzipOf(set);
    QByteArray randomGzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    for (int i = 0; i < 4096; ++i)
        randomGzip += char((i * 7919 + 13) * 31 >> 3);
    QByteArray randomBytes;
    for (int i = 0; i < 4096; ++i)
        randomBytes += char((i * 2654435761u) >> 24);

    check(s, {
        {"an empty file", s.file(odd + ".als", ""), notLive},
        {"a truncated file", s.file("cut.als", gz.left(gz.size() / 2)), unreadableLive},
        {"a ZIP archive", s.file("zip.als", fixtures::makeZip({fixtures::deflatedMember("a", set)})), "This Live set is damaged, or the file is not a Live set.\n"},
        {"random bytes after a gzip header", s.file("noise.als", randomGzip), unreadableLive},
        {"a gzip of random bytes", s.file("random.als", gzipOf(randomBytes)), "This Live set is damaged, or the file is not a Live set.\n"},
        {"a gzip bomb past the limit", s.file("bomb.als", gzippedRun({}, ' ', qint64(4) << 30, {})), unreadableLive},
        // The gzip reader sizes its text buffer from the set's stated length, and
        // Qt rounds a buffer of 512 MiB and a few bytes up to 1 GiB of address
        // space for a moment (the resident size stays near 540 MB): this one
        // case runs with a quarter more.
        {"a gzip bomb within the limit", s.file("bomb2.als", gzippedRun("<LiveSet>", ' ', (256 << 20) - 19, "</LiveSet>")),
         notLive, 1, addressSpaceLimit + addressSpaceLimit / 4},
        {"a text that is not UTF-8", s.file("latin.als", "<Ableton Creator=\"\xE9\">"), "This Live set is damaged, or the file is not a Live set.\n"},
        {"ten million tracks", s.file("tracks.als", gzippedRun(head, "<AudioTrack></AudioTrack>", 10000000, tail)), tooLarge},
        {"clips past the limit",
         s.file("clips.als", gzippedRun(head + "<AudioTrack>", "<AudioClip></AudioClip>", 250001, "</AudioTrack>" + tail)), tooLarge},
        {"a track name of 200 MB of references",
         s.file("name.als", gzippedRun(head + "<AudioTrack><EffectiveName Value=\"", "&amp;", 40000000,
                                       "\"/><Mixer><Volume><Manual Value=\"1\"/></Volume></Mixer>"
                                       "<AudioClip><SampleVolume Value=\"1\"/></AudioClip></AudioTrack>" + tail)),
         QString(1024, '&') + QChar(0x2026) + " " + missing + "\n", 0},
        {"a pipe", fifo(s, "pipe.als"), unreadableLive},
        {"a device", link(s, "zero.als", "/dev/zero"), unreadableLive},
    });
}

TEST(BadInput, ReaperProjects)
{
    testkit::Scratch s;
    const QByteArray head = "<REAPER_PROJECT 0.1 \"7.0\" 1\n";
    const QByteArray track = "  <TRACK\n    NAME Kick\n    <ITEM\n      LENGTH 1\n      <SOURCE WAVE\n        FILE \"gone.wav\"\n";
    // A sparse file past the 256 MiB the reader takes: refused before a byte is read.
    const QString large = s.file("large.rpp", head);
    ASSERT_EQ(::truncate(QFile::encodeName(large).constData(), (qint64(256) << 20) + 1), 0);
    // As many blocks as a project may have, beside a line of 200 MB: the
    // largest tree of the largest text, read.
    const QByteArray kick = "  <TRACK\n    NAME Kick\n    <ITEM\n      <SOURCE WAVE\n        FILE \"gone.wav\"\n      >\n    >\n";
    const QString most = streamed(s, "most.rpp", head + kick, "    <X\n    >\n", (4 << 20) - 4,
                                  "    NOTES " + QByteArray(200 << 20, 'n') + "\n  >\n>\n");
    QByteArray deep = head + track;
    for (int i = 0; i < 100000; ++i)
        deep += "<X\n";
    QByteArray longLine = head + "  <TRACK\n    NAME " + QByteArray(100 << 20, 'n') + "\n    <ITEM\n      <SOURCE WAVE\n"
                          "        FILE \"gone.wav\"\n      >\n    >\n  >\n>\n";

    check(s, {
        {"an empty file", s.file(odd + ".rpp", ""), notReaper},
        {"a file cut in its first line", s.file("cut.rpp", "<REAPER_PRO"), notReaper},
        {"a file cut in a track", s.file("cut2.rpp", head + track), "Kick " + missing + "\n", 0},
        {"another magic", s.file("magic.rpp", "<RPP_PROJECT 0.1\n>\n"), notReaper},
        {"a text that is not UTF-8", s.file("latin.rpp", head + "  <TRACK\n    NAME K\xF6ln\n  >\n>\n"), notReaper},
        {"a file past the size limit", large, tooLarge},
        {"200 MB of block openings", streamed(s, "openings.rpp", head, "<A\n", 70000000, {}), tooLarge},
        {"the most blocks beside a line of 200 MB", most, "Kick " + missing + "\n", 0},
        {"a million tracks", streamed(s, "tracks.rpp", head, "  <TRACK\n  >\n", 1000000, ">\n"), tooLarge},
        {"items past the limit", streamed(s, "items.rpp", head + "  <TRACK\n", "    <ITEM\n    >\n", 250001, "  >\n>\n"),
         tooLarge},
        {"blocks nested 100,000 deep", s.file("deep.rpp", deep), "Kick " + missing + "\n", 0},
        {"a line of 100 MB", s.file("long.rpp", longLine), QString(1024, 'n') + QChar(0x2026) + " " + missing + "\n", 0},
        {"a pipe", fifo(s, "pipe.rpp"), notReaper},
        {"a device", link(s, "zero.rpp", "/dev/zero"), notReaper},
    });
}

TEST(BadInput, DawprojectFiles)
{
    testkit::Scratch s;
    auto doc = [](const char* name, const QByteArray& text) { return fixtures::deflatedMember(name, text); };
    const QByteArray xml =
        "<Project><Structure><Track id=\"t\" name=\"Kick\"><Channel id=\"c\"><Volume unit=\"linear\" value=\"1\"/>"
        "</Channel></Track></Structure><Lanes track=\"t\"><Clip><Audio><File path=\"audio/a.wav\"/></Audio></Clip></Lanes>"
        "</Project>";
    std::vector<float> samples(4800, 0.0f);
    samples[100] = 0.5f;
    const Member audio = doc("audio/a.wav", wave(samples));
    const QByteArray good = fixtures::makeZip({doc("project.xml", xml), audio});
    Member huge = doc("project.xml", xml);
    huge.usize = 0xFFFFFFFF;
    Member hugeAudio = audio;
    hugeAudio.usize = 0xFFFFFFFF;
    // Entities declared ten deep, each ten of the one before: expanded, 10^9 "lol"s.
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE Project [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY lol" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&lol" + QByteArray::number(i - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n" + QByteArray(xml).replace("name=\"Kick\"", "name=\"&lol9;\"");
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

    check(s, {
        {"an empty file", s.file(odd + ".dawproject", ""), unreadableZip},
        {"a sparse file of 3 GB that is no archive", sparse(s, "sparse.dawproject", qint64(3) << 30), unreadableZip},
        {"a truncated file", s.file("cut.dawproject", good.left(good.size() - 30)), unreadableZip},
        {"another magic", s.file("png.dawproject", png), unreadableZip},
        {"a directory outside the file", s.file("outside.dawproject", directoryOutside(good)), "Bad project file\n"},
        {"an entry claiming 4 GiB", s.file("huge.dawproject", fixtures::makeZip({huge, audio})), tooLarge},
        {"audio claiming 4 GiB", s.file("huge-audio.dawproject", fixtures::makeZip({doc("project.xml", xml), hugeAudio})),
         "Kick audio is not embedded or unreadable, left untouched\n", 0},
        {"a deflate bomb past the limit",
         s.file("bomb.dawproject", fixtures::makeZip({bomb("project.xml", "<Project>", 0x1FFFFFE0, "</Project>"), audio})),
         tooLarge},
        {"a deflate bomb within the limit",
         s.file("bomb2.dawproject", fixtures::makeZip({bomb("project.xml", "<Project>", (128 << 20) - 19, "</Project>"), audio})),
         "", 0},
        {"entities that expand to a billion", s.file("laughs.dawproject", fixtures::makeZip({doc("project.xml", laughs), audio})),
         "&lol9; -5.979 5.979 \n", 0},
        {"120 MiB of empty elements",
         s.file("elements.dawproject", fixtures::makeZip({bomb("project.xml", "<Project>", "<a/>", 30 << 20, "</Project>"), audio})),
         tooLarge},
        {"twelve million attributes",
         s.file("attributes.dawproject", fixtures::makeZip({bomb("project.xml", "<Project><a", " a=\"\"", 12000000, "/></Project>"), audio})),
         tooLarge},
        {"elements nested twenty million deep",
         s.file("deep.dawproject", fixtures::makeZip({bomb("project.xml", "<Project>", "<a>", 20000000, "</Project>"), audio})),
         tooLarge},
        {"text between twenty million elements",
         s.file("text.dawproject", fixtures::makeZip({bomb("project.xml", "<Project>", "x<a/>", 20000000, "</Project>"), audio})),
         tooLarge},
        {"a track name of 100 MB",
         s.file("name.dawproject",
                fixtures::makeZip({bomb("project.xml", "<Project><Structure><Track id=\"t\" name=\"", 100 << 20,
                                        QByteArray(xml).mid(xml.indexOf("\"><Channel")), 'n'),
                                   audio})),
         QString(1024, 'n') + QChar(0x2026) + " -5.979 5.979 \n", 0},
        {"tracks past the limit",
         s.file("tracks.dawproject",
                fixtures::makeZip({bomb("project.xml", "<Project><Structure>", "<Track/>", 100001, "</Structure></Project>"), audio})),
         tooLarge},
        {"clips past the limit",
         s.file("clips.dawproject",
                fixtures::makeZip({bomb("project.xml", "<Project><Structure/><Lanes track=\"t\">", "<Audio/>", 250001, "</Lanes></Project>"),
                                   audio})),
         tooLarge},
        {"a document that is not UTF-8", s.file("latin.dawproject", fixtures::makeZip({doc("project.xml", "<Project name=\"\xE9\"/>"), audio})),
         "Bad text encoding\n"},
        {"audio whose header claims more than it holds",
         s.file("lying.dawproject", fixtures::makeZip({doc("project.xml", xml), doc("audio/a.wav", lyingLength(wave(samples), 0x7FFFFFF0))})),
         "Kick -5.979 5.979 \n", 0},
        {"audio that is one deflate bomb",
         s.file("silence.dawproject", fixtures::makeZip({doc("project.xml", xml), bomb("audio/a.wav", lyingLength(wave({}), 0x1FF00000), 0x1FF00000, {}, '\0')})),
         "Kick no audio or silent, left untouched\n", 0},
        {"a pipe", fifo(s, "pipe.dawproject"), "Cannot read “pipe.dawproject”: it is not a regular file\n"},
    });
}

TEST(BadInput, ArdourSessions)
{
    testkit::Scratch s;
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Session version=\"7003\" sample-rate=\"48000\">\n";
    const QByteArray track = "<Routes><Route id=\"1\" name=\"Kick\" audio-playlist=\"2\"><Processor type=\"amp\">"
                             "<Controllable name=\"gaincontrol\" value=\"1\"/></Processor></Route></Routes>"
                             "<Playlists><Playlist id=\"2\" type=\"audio\"><Region start=\"a0\" length=\"a282240000@a0\" "
                             "scale-amplitude=\"1\" source-0=\"3\"/></Playlist></Playlists>";
    const QByteArray missingSource = "<Sources><Source id=\"3\" name=\"gone.wav\" type=\"audio\"/></Sources>";
    const QString notSession = "This is not a readable Ardour session.\n";
    // A sparse file past the 256 MiB the reader takes: refused before a byte is read.
    const QString large = s.file("large.ardour", head);
    ASSERT_EQ(::truncate(QFile::encodeName(large).constData(), (qint64(256) << 20) + 1), 0);
    // Millions of tiny elements: a text of 17 MB whose tree would take 270 MB.
    QByteArray many = head;
    for (int i = 0; i < (17 << 20) / 4; ++i)
        many += "<a/>";
    QByteArray deep = head + track + missingSource;
    for (int i = 0; i < 100000; ++i)
        deep += "<X>";
    for (int i = 0; i < 100000; ++i)
        deep += "</X>";
    deep += "</Session>\n";
    // Entities declared ten deep, each ten of the one before: the parser leaves them as written.
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE Session [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY lol" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&lol" + QByteArray::number(i - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<Session version=\"7003\">" + QByteArray(track).replace("name=\"Kick\"", "name=\"&lol9;\"") + missingSource +
              "</Session>\n";
    // The source is a pipe with an audio name: never opened.
    fifo(s, "gone.wav");

    check(s, {
        {"an empty file", s.file(odd + ".ardour", ""),
         "This is not a readable Ardour session: No document element found (line 1, column 1).\n"},
        {"a file cut in a track", s.file("cut.ardour", head + track.left(60)),
         "This is not a readable Ardour session: Error parsing start element tag (line 3, column 60).\n"},
        {"another root", s.file("project.ardour", "<Project version=\"7003\"/>"), notSession},
        {"an Ardour 2 session", s.file("old.ardour", "<Session version=\"2.0.0\"/>"),
         "This session was saved by Ardour 2. Open it in Ardour 3 or later and save it first.\n"},
        {"a text that is not UTF-8", s.file("latin.ardour", head + "<Routes name=\"K\xF6ln\"/></Session>"), notSession},
        {"a file past the size limit", large, "Cannot read “large.ardour”: it is too large\n"},
        {"a tree past the limit", s.file("many.ardour", many + "</Session>"), tooLarge},
        {"elements nested 100,000 deep", s.file("deep.ardour", deep), "Kick " + missing + "\n", 0},
        {"entities that expand to a billion", s.file("laughs.ardour", laughs), "&lol9; " + missing + "\n", 0},
        {"a pipe", fifo(s, "pipe.ardour"), "Cannot read “pipe.ardour”: it is not a regular file\n"},
    });
}

TEST(BadInput, AudioFolders)
{
    testkit::Scratch s;
    const QString stems = s.folder(odd);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> plain(4800, 0.0f);
    plain[100] = 0.5f;
    s.file(odd + "/1 nan.wav", wave(std::vector<float>(4800, nan)));
    s.file(odd + "/2 inf.wav", wave({0.5f, inf, 0.25f}));
    s.file(odd + "/3 nan and level.wav", wave({nan, 0.5f, nan}));
    s.file(odd + "/4 denormal.wav", wave(std::vector<float>(480, 1e-39f)));
    s.file(odd + "/5 empty.wav", "");
    s.file(odd + "/6 text.wav", "RIFF but not really");
    const QByteArray full = wave(plain);
    s.file(odd + "/7 header only.wav", full.left(full.indexOf("data") + 8));
    s.file(odd + "/8 lying.wav", lyingLength(wave(plain), 0x7FFFFFF0));
    s.file(odd + "/9 \"quoted\"\nname \xF0\x9F\x8E\xB8.wav", wave(plain));
    fifo(s, odd + "/10 pipe.wav");
    link(s, odd + "/11 zero.wav", "/dev/zero");
    const QString empty = s.folder("empty");
    s.file("empty/notes.txt", "no audio here");

    check(s, {
        {"audio of every kind of bad", stems,
         "1 nan a level in the project or its audio is not a number, left untouched\n"
         "2 inf a level in the project or its audio is not a number, left untouched\n"
         "3 nan and level a level in the project or its audio is not a number, left untouched\n"
         "4 denormal 768.000 -768.000 \n"
         "5 empty " + missing + "\n"
         "6 text " + missing + "\n"
         "7 header only no audio or silent, left untouched\n"
         "8 lying -5.979 5.979 \n"
         "9 \"quoted\" name \xF0\x9F\x8E\xB8 -5.979 5.979 \n"
         "10 pipe " + missing + "\n"
         "11 zero " + missing + "\n",
         0},
        {"a folder without audio", empty, "No audio files in this folder.\n"},
    });
    // More audio files than a folder may hold, empty ones: refused as they
    // are listed. In a scratch folder of their own, which only they make slow to list.
    testkit::Scratch many;
    const QString crowded = many.folder("crowded");
    for (int i = 0; i <= 100000; ++i) {
        const int fd = ::open(QFile::encodeName(crowded + "/" + QString::number(i) + ".wav").constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    check(many, {{"a folder of more audio files than it may hold", crowded, tooLarge}});
    // The apply leaves out what it cannot copy, as the plan left it untouched,
    // and the fader list says so; the folder itself is only read.
    s.folder(odd + "/12 folder.wav");
    link(s, odd + "/13 dangling.wav", s.path("nowhere.wav"));
    const QStringList before = listing(stems);
    const testkit::Measured apply = testkit::runMeasured({"--apply", stems, "-12"}, secondsLimit);
    EXPECT_EQ(apply.status, 0) << apply.out.toStdString();
    const QString copy = s.path(odd + " - Trimly -12");
    EXPECT_TRUE(QString::fromUtf8(apply.out).contains(copy)) << apply.out.toStdString();
    const QStringList copied = QDir(copy).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const char* out : {"10 pipe.wav", "11 zero.wav", "12 folder.wav", "13 dangling.wav"})
        EXPECT_FALSE(copied.contains(out)) << out;
    EXPECT_TRUE(copied.contains("6 text.wav"));   // unreadable as audio, but a file: carried as it is
    const QString list = QString::fromUtf8(testkit::readAll(copy + "/Fader List.txt"));
    EXPECT_TRUE(list.contains("10 pipe.wav   (" + missing + ", not copied into this folder)")) << list.toStdString();
    EXPECT_TRUE(list.contains("13 dangling.wav   (" + missing + ", not copied into this folder)")) << list.toStdString();
    EXPECT_FALSE(list.contains("6 text.wav   (" + missing + ", not")) << list.toStdString();
    EXPECT_EQ(listing(stems), before);
}

// Audio that is a playlist names other files, pipes or network addresses:
// only audio that holds itself is decoded, so nothing it names is opened,
// waited for or fetched.
TEST(BadInput, AudioThatNamesOtherFiles)
{
    testkit::Scratch s;
    std::vector<float> plain(4800, 0.0f);
    plain[100] = 0.5f;
    const QByteArray live = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2,\nseg.mp3\n";

    // A live playlist of an MP3 segment, which would be read again every
    // second for ever.
    s.folder("Playlist");
    s.file("Playlist/live.wav", live);
    std::vector<float> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * float(std::sin(double(i) * 0.05));
    fixtures::writeSndfile(s.path("Playlist/seg.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 1, tone);
    const testkit::Measured folder = testkit::runMeasured({"--plan", s.path("Playlist"), "-12"}, secondsLimit);
    EXPECT_TRUE(QString::fromUtf8(folder.out).startsWith("live " + missing + "\nseg -"))
        << folder.out.toStdString();
    EXPECT_EQ(folder.status, 0);
    EXPECT_LT(folder.seconds, 10);

    // A playlist inside a DAWproject file names a local listener and a file
    // outside the archive: nobody calls, and nothing of that file enters the copy.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(ntohs(address.sin_port)) + "/x.wav";
    std::vector<float> loud(96000, 0.0f);
    loud[1000] = 0.9f;
    const QString outside = s.file("outside.wav", wave(loud));
    const auto project = [](const char* entry, const QByteArray& playlist) {
        const QByteArray xml = "<Project><Structure><Track id=\"t\" name=\"Kick\"><Channel id=\"c\"><Volume unit=\"linear\" "
                               "value=\"1\"/></Channel></Track></Structure><Lanes track=\"t\"><Clip><Audio><File path=\"" +
                               QByteArray(entry) + "\"/></Audio></Clip></Lanes></Project>";
        return fixtures::makeZip({fixtures::deflatedMember("project.xml", xml), fixtures::deflatedMember(entry, playlist)});
    };
    const QString fetch = s.file("Fetch.dawproject",
                                 project("audio/a.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + url + "\n#EXT-X-ENDLIST\n"));
    const QString reach = s.file("Reach.dawproject",
                                 project("audio/a.wav", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + QFile::encodeName(outside) +
                                                            "\n#EXT-X-ENDLIST\n"));
    const QString unreadable = "Kick audio is not embedded or unreadable, left untouched\n";
    for (const QString& path : {fetch, reach}) {
        SCOPED_TRACE(path.toStdString());
        const testkit::Measured plan = testkit::runMeasured({"--plan", path, "-12"}, secondsLimit);
        EXPECT_EQ(QString::fromUtf8(plan.out), unreadable);
        EXPECT_LT(plan.seconds, 10);
        const testkit::Measured apply = testkit::runMeasured({"--apply", path, "-12"}, secondsLimit);
        EXPECT_EQ(apply.status, 0);
        const QString copy = QString(path).replace(".dawproject", " - Trimly -12.dawproject");
        EXPECT_EQ(QString::fromUtf8(apply.out), "0 " + copy + "\n");
        EXPECT_LT(QFileInfo(copy).size(), 4096);
    }
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "the playlist's address was called";
    ::close(listener);
}

namespace {

// The 44-byte header of a mono 32-bit float WAVE file at 48 kHz whose
// samples take `bytes`.
QByteArray floatWaveHeader(quint32 bytes)
{
    QByteArray h;
    auto add = [&](quint32 v, int size) {
        for (int i = 0; i < size; ++i)
            h += char(v >> (8 * i));
    };
    h += "RIFF";
    add(36 + bytes, 4);
    h += "WAVEfmt ";
    add(16, 4);
    add(3, 2);   // IEEE float
    add(1, 2);
    add(48000, 4);
    add(48000 * 4, 4);
    add(4, 2);
    add(32, 2);
    h += "data";
    add(bytes, 4);
    return h;
}

// project.xml of `count` tracks T1, T2, ..., track n playing audio/n.wav.
QByteArray tracksPlaying(int count)
{
    QByteArray structure, lanes;
    for (int i = 1; i <= count; ++i) {
        const QByteArray n = QByteArray::number(i);
        structure += "<Track id=\"t" + n + "\" name=\"T" + n + "\"><Channel id=\"c" + n +
                     "\"><Volume unit=\"linear\" value=\"1\"/></Channel></Track>";
        lanes += "<Lanes track=\"t" + n + "\"><Clip><Audio><File path=\"audio/" + n + ".wav\"/></Audio></Clip></Lanes>";
    }
    return "<Project><Structure>" + structure + "</Structure>" + lanes + "</Project>";
}

} // namespace

TEST(BadInput, LargeEmbeddedAudioIsReadWhereItLies)
{
    // Eight stored entries of 160 MiB each, measured on eight threads: more
    // than the run's memory limit together, mostly holes on the disk.
    testkit::Scratch s;
    const qint64 samples = qint64(160) << 20;
    std::vector<Member> members{fixtures::deflatedMember("project.xml", tracksPlaying(8))};
    QByteArray rows;
    for (int i = 1; i <= 8; ++i) {
        QByteArray start = floatWaveHeader(quint32(samples));
        const float level = 0.5f;
        start.append(reinterpret_cast<const char*>(&level), 4);
        members.push_back({.name = "audio/" + QByteArray::number(i) + ".wav", .data = start, .zeros = samples - 4});
        rows += "T" + QByteArray::number(i) + " -5.979 5.979 \n";
    }
    const QString stored = fixtures::writeZip(s.path("stored.dawproject"), members);

    const testkit::Measured plan = testkit::runMeasured({"--plan", stored, "-12", "--threads", "8"}, secondsLimit);
    EXPECT_EQ(plan.status, 0);
    EXPECT_EQ(plan.out, rows);
    if (measuresMemory) {
        EXPECT_LT(plan.peakKiB, memoryLimitKiB);
    }

    // One deflated entry of 520 MiB, more than a document may hold whole: the
    // copy's new entry is as large, and its proof reads it as the plan does.
    const QByteArray half("\x00\x00\x00\x3f", 4);   // 0.5f
    const qint64 bytes = qint64(520) << 20;
    Member big{.name = "audio/1.wav", .data = fixtures::deflatedRun(floatWaveHeader(quint32(bytes)), half, bytes, {}),
               .method = 8, .usize = quint64(44 + bytes), .crc = 0};
    const QString deflated = s.file("deflated.dawproject",
                                    fixtures::makeZip({fixtures::deflatedMember("project.xml", tracksPlaying(1)), big}));
    const testkit::Measured apply = testkit::runMeasured({"--apply", deflated, "-12"}, secondsLimit * 2);
    EXPECT_EQ(apply.status, 0) << apply.out.toStdString();
    EXPECT_TRUE(apply.out.startsWith("1 ") && apply.out.endsWith("deflated - Trimly -12.dawproject\n"))
        << apply.out.toStdString();
    if (measuresMemory) {
        EXPECT_LT(apply.peakKiB, memoryLimitKiB);
    }
}
