// Makes the benchmark's fixtures. Every output is deterministic: the same
// arguments give the same bytes (MP3 aside, whose encoder may differ between
// library versions).
//   stems DIR N SECONDS FORMAT          N stereo 48 kHz stems "Stem NN.<ext>" (FORMAT: pcm16, pcm24, float,
//                                       flac, mp3); exit status 3 when this libsndfile cannot write FORMAT
//   long PATH SECONDS                   one long stereo 24-bit WAVE file
//   reaper-stems OUT.rpp FILE...        a REAPER project of one track per file, each playing it whole
//   reaper OUT.rpp MEDIA TRACKS MB      a REAPER project of TRACKS tracks and about MB megabytes of items,
//                                       playing short WAVE files it writes into the folder MEDIA
//   dawproject OUT FILE...              a DAWproject file of one track per WAVE file, embedded as stored
//   live DIR TRACKS CLIPS SAMPLES       DIR/Bench Set.als, a Live 11 style set of TRACKS audio tracks with
//                                       CLIPS clips each, playing SAMPLES short WAVE files in
//                                       DIR/Samples/Imported shared between the clips
//   song OUT TRACKS                     a Studio One song of TRACKS audio tracks (peaks stored in the song)
//   ardour DIR TRACKS REGIONS SOURCES   DIR/Bench.ardour, an Ardour 8 session of TRACKS audio tracks and
//                                       REGIONS regions playing spans of SOURCES pairs of short mono WAVE
//                                       files in DIR/interchange/Bench/audiofiles
#include "Engine.h"
#include "Paths.h"
#include "archive/Zip.h"
#include "files/NewFile.h"

#include <sndfile.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Generates audio and project files in the formats of several music programs, sized by the command
// line. main hands each subcommand to one builder, which assembles its document as text and stores
// it plainly, gzip-compressed or in a ZIP archive; audio comes from writeAudio or from files the
// caller names. Within a project builder one Numbers object supplies the random values, and in the
// Live and Ardour documents a running counter supplies ids, so changing the order of calls changes
// the output. Most failed steps end the process through fail with status 1, while a wrong command
// line gives 2.
int usage()
{
    std::fputs("usage: bench_data stems DIR N SECONDS FORMAT | long PATH SECONDS | reaper-stems OUT FILE... |\n"
               "       reaper OUT MEDIA TRACKS MB | dawproject OUT FILE... | live DIR TRACKS CLIPS SAMPLES |\n"
               "       song OUT TRACKS | ardour DIR TRACKS REGIONS SOURCES\n",
               stderr);
    return 2;
}

// Ends the process at once, so callers need no branch after it: secondsOf, for one, uses its file
// handle right after the check. Files already written by then stay on disk.
[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_data: %s\n", what.c_str());
    std::exit(1);
}

// Deterministic numbers, so every run makes the same project.
struct Numbers {
    // Each project builder makes its own Numbers and so starts from the same seed. Within a
    // builder every draw moves the engine on, and an extra draw shifts all later values.
    std::mt19937_64 engine{20240611};
    std::string real(double lo, double hi)
    {
        char b[32];
        std::snprintf(b, sizeof b, "%.10g", std::uniform_real_distribution<double>(lo, hi)(engine));
        return b;
    }
    // Both bounds are included: whole(0, 999) can give 0 as well as 999.
    std::string whole(long lo, long hi) { return std::to_string(std::uniform_int_distribution<long>(lo, hi)(engine)); }
    std::string guid()
    {
        char b[40];
        // Separate initialisers fix which draw comes first; as arguments of one call their order
        // would be open. The 128 bits fill the 32 hex digits, a the first three groups and c the
        // last two. With four dashes, two braces and the end mark the text takes 39 of the 40
        // bytes.
        const uint64_t a = engine(), c = engine();
        std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%04X-%012llX}", unsigned(a >> 32), unsigned(a >> 16) & 0xFFFF,
                      unsigned(a) & 0xFFFF, unsigned(c >> 48), static_cast<unsigned long long>(c & 0xFFFFFFFFFFFFull));
        return b;
    }
};

// ---- Audio ------------------------------------------------------------------

// A deterministic mix of a tone and noise, different per seed, peaking near -7 dBFS.
bool writeAudio(const std::string& path, int format, int channels, int64_t frames, unsigned seed)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    // A format this libsndfile was built without fails here, before a file is created.
    if (!sf_format_check(&info))
        return false;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    // The setting has to be made before the first frames are written, as the encoder is then under
    // way.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        double quality = 0.3;   // about 192 kbit/s
        sf_command(f, SFC_SET_COMPRESSION_LEVEL, &quality, sizeof quality);
    }
    // One block of interleaved samples is reused throughout, so memory does not grow with the
    // length of the file.
    std::vector<float> block(size_t(65536 * channels));
    uint32_t state = seed * 2654435761u + 1;
    // Twelve pitches from 55 to 660 Hz repeat over the seeds: seeds 0 and 12 share 55 Hz and
    // differ in their noise.
    const double freq = 55.0 * (1 + seed % 12);
    for (int64_t at = 0; at < frames; at += 65536) {
        const int64_t n = std::min<int64_t>(65536, frames - at);
        for (int64_t i = 0; i < n; ++i) {
            state = state * 1664525u + 1013904223u;
            const float noise = float(int32_t(state)) / 2147483648.0f * 0.05f;
            // The phase comes from the frame's place in the whole file, so blocks join without a
            // click.
            const float tone = 0.4f * float(std::sin(2 * M_PI * freq * double(at + i) / 48000));
            // Channel 0 adds the noise, and further channels subtract it from a quieter tone, so
            // left and right differ. No sample exceeds 0.4 + 0.05 = 0.45, which is about -6.9
            // dBFS.
            for (int c = 0; c < channels; ++c)
                block[size_t(channels * i + c)] = c == 0 ? tone + noise : 0.8f * tone - noise;
        }
        // A short count is a failed write, for example on a full disk. The handle is closed first,
        // so the caller only has to report the path.
        if (sf_writef_float(f, block.data(), n) != n) {
            sf_close(f);
            return false;
        }
    }
    // Closing completes the file, so an error at that point also counts as a failure.
    return sf_close(f) == 0;
}

int stems(const std::string& dir, int n, double seconds, const std::string& kind)
{
    // Each real format combines nonzero container and encoding codes, so 0 is free to mean an
    // unknown word.
    const int format = kind == "float" ? SF_FORMAT_WAV | SF_FORMAT_FLOAT
                     : kind == "flac"  ? SF_FORMAT_FLAC | SF_FORMAT_PCM_24
                     : kind == "pcm16" ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                     : kind == "mp3"   ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III
                     : kind == "pcm24" ? SF_FORMAT_WAV | SF_FORMAT_PCM_24
                                       : 0;
    if (!format)
        return usage();
    SF_INFO probe{};
    probe.samplerate = 48000;
    probe.channels = 2;
    probe.format = format;
    // Checked before the first file, so an unsupported format leaves nothing behind in DIR. Status
    // 3 sets this case apart from a failed write, which gives 1.
    if (!sf_format_check(&probe)) {
        std::fprintf(stderr, "this libsndfile cannot write %s\n", kind.c_str());
        return 3;
    }
    const char* ext = kind == "flac" ? "flac" : kind == "mp3" ? "mp3" : "wav";
    for (int i = 0; i < n; ++i) {
        char name[64];
        // The slash is part of the name because DIR is joined to it directly. Numbers below ten
        // get a leading zero: i = 0 gives "/Stem 01.wav".
        std::snprintf(name, sizeof name, "/Stem %02d.%s", i + 1, ext);
        // seconds may be a fraction: 1.5 gives 72000 frames. The index serves as the seed, so the
        // stems differ from each other but not from run to run.
        if (!writeAudio(dir + name, format, 2, int64_t(seconds * 48000), unsigned(i)))
            fail("cannot write " + dir + name);
    }
    return 0;
}

// ---- REAPER -----------------------------------------------------------------

std::string reaperHead()
{
    // Leaves the project block open; reaperStems and reaperLarge close it with a final ">" once
    // the tracks are in. The rate of 48000 matches the files writeAudio makes.
    return "<REAPER_PROJECT 0.1 \"7.07/linux-x86_64\" 1700000000\n"
           "  RIPPLE 0\n  GROUPOVERRIDE 0 0 0\n  AUTOXFADE 129\n  ENVATTACH 3\n  POOLEDENVATTACH 0\n"
           "  MIXERUIFLAGS 11 48\n  PEAKGAIN 1\n  FEEDBACK 0\n  PANLAW 1\n  PROJOFFS 0 0 0\n"
           "  MAXPROJLEN 0 600\n  GRID 3199 8 1 8 1 0 0 0\n  TIMEMODE 1 5 -1 30 0 0 -1\n"
           "  SAMPLERATE 48000 0 0\n  TEMPO 120 4 4\n  PLAYRATE 1 0 0.25 4\n"
           "  <MASTERPLAYSPEEDENV\n    EGUID {5E4B7F2E-2D8B-4B7C-9A6E-5B2A8E1F0C3D}\n    ACT 0 -1\n"
           "    VIS 0 1 1\n    LANEHEIGHT 0 0\n    ARM 0\n    DEFSHAPE 0 -1 -1\n  >\n"
           "  MASTER_NCH 2 2\n  MASTER_VOLUME 1 0 -1 -1 1\n  MASTER_FX 1\n  MASTER_SEL 0\n";
}

// A track's head and an EQ with its state, the way REAPER writes them.
std::string reaperTrack(Numbers& n, int number)
{
    // Drawn once and written twice, at the head of the track and as TRACKID, so that the two
    // agree. The returned text leaves the TRACK block open for the caller's items.
    const std::string guid = n.guid();
    std::string x = "  <TRACK " + guid + "\n    NAME \"Track " + std::to_string(number + 1) +
                    "\"\n    PEAKCOL 16576\n    BEAT -1\n    AUTOMODE 0\n    PANLAWFLAGS 3\n"
                    "    VOLPAN " + n.real(0.3, 1.2) + " 0 -1 -1 1\n"
                    "    MUTESOLO 0 0 0\n    IPHASE 0\n    PLAYOFFS 0 1\n    ISBUS 0 0\n    BUSCOMP 0 0 0 0 0\n"
                    "    SHOWINMIX 1 0.6667 0.5 1 0.5 0 0 0\n    FIXEDLANES 9 0 0 0\n    SEL 0\n"
                    "    REC 0 0 1 0 0 0 0 0\n    VU 2\n    TRACKHEIGHT 0 0 0 0 0 0 0\n"
                    "    INQ 0 0 0 0.5 100 0 0 100\n    NCHAN 2\n    FX 1\n    TRACKID " + guid +
                    "\n    PERF 0\n    MIDIOUT -1\n    MAINSEND 1 0\n"
                    "    <FXCHAIN\n      WNDRECT 720 203 977 566\n      SHOW 0\n      LASTSEL 0\n      DOCKED 0\n"
                    "      BYPASS 0 0 0\n"
                    "      <VST \"VST: ReaEQ (Cockos)\" reaeq.dll 0 \"\" 1919247729<56535472656571726561657100000000> \"\"\n";
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Twelve lines of 128 random base64 characters give the plug-in state its bulk. 64 divides the
    // engine's range evenly, so each character is equally likely. This takes 1536 draws per track.
    for (int line = 0; line < 12; ++line) {
        x += "        ";
        for (int c = 0; c < 128; ++c)
            x += alphabet[n.engine() % 64];
        x += '\n';
    }
    // Closes the plug-in and the effects chain, but not the track.
    x += "        AFByb2dyYW0gMQAQAAAA\n      >\n      FLOATPOS 0 0 0 0\n      FXID " + n.guid() +
         "\n      WAK 0 0\n    >\n";
    return x;
}

std::string reaperItem(Numbers& n, double position, double length, double soffs, const std::string& file)
{
    // Each number is at most ten digits with sign, point and exponent, so the text fits in 160
    // bytes.
    char head[160];
    std::snprintf(head, sizeof head, "    <ITEM\n      POSITION %.10g\n      SNAPOFFS 0\n      LENGTH %.10g\n",
                  position, length);
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole text is the
    // name. "/media/Take 3.wav" gives "Take 3.wav".
    const std::string name = file.substr(file.find_last_of('/') + 1);
    // Both the source block and the item are closed here, so items can follow one another
    // directly. FILE holds the path exactly as it was passed in.
    return head + std::string("      LOOP 0\n      ALLTAKES 0\n      FADEIN 1 0.01 0 1 0 0 0\n"
                              "      FADEOUT 1 0.01 0 1 0 0 0\n      MUTE 0 0\n      SEL 0\n      IGUID ") +
           n.guid() + "\n      IID " + n.whole(1, 999999) + "\n      NAME \"" + name + "\"\n      VOLPAN " +
           n.real(0.5, 1.5) + " 0 1 -1\n      SOFFS " + std::to_string(soffs) +
           "\n      PLAYRATE 1 1 0 -1 0 0.0025\n      CHANMODE 0\n      GUID " + n.guid() +
           "\n      <SOURCE WAVE\n        FILE \"" + file + "\"\n      >\n    >\n";
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // A failed open and a failed write both leave the stream in a failed state, so one check
    // covers them. Flushing first matters, because buffered text could otherwise fail unnoticed
    // when the stream is destroyed.
    if (!out.flush())
        fail("cannot write " + path);
}

// The length of an audio file in seconds.
double secondsOf(const std::string& file)
{
    // libsndfile expects the format field to be 0 when it opens such a file for reading, which the
    // empty braces ensure.
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f)
        fail("cannot read " + file);
    sf_close(f);
    // The cast avoids a whole-number division: 72000 frames at 48000 give 1.5, not 1. info belongs
    // to this function and stays valid after the close.
    return double(info.frames) / info.samplerate;
}

int reaperStems(const std::string& out, const std::vector<std::string>& files)
{
    Numbers n;
    std::string x = reaperHead();
    for (size_t i = 0; i < files.size(); ++i) {
        // The item starts at 0 and lasts as long as its file; the ">" closes the track that
        // reaperTrack left open. An unreadable file stops the run in secondsOf, before the project
        // is created.
        x += reaperTrack(n, int(i)) + reaperItem(n, 0, secondsOf(files[i]), 0, files[i]) + "  >\n";
    }
    writeText(out, x + ">\n");
    return 0;
}

// Items play one of 32 short files over one of four lengths, so the measured
// regions stay few while the text grows.
int reaperLarge(const std::string& out, const std::string& media, int tracks, double megabytes)
{
    ::mkdir(media.c_str(), 0777);
    std::vector<std::string> files;
    for (int s = 0; s < 32; ++s) {
        const std::string path = media + "/Take " + std::to_string(s + 1) + ".wav";
        struct stat st;
        // Files found in MEDIA are kept, so a repeated run skips this work; only their presence is
        // checked. A file made here lasts 24000 frames or half a second, as long as the longest
        // item below, so items do not run past its end.
        if (::stat(path.c_str(), &st) != 0 && !writeAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 24000, unsigned(s)))
            fail("cannot write " + path);
        files.push_back(path);
    }
    const double lengths[] = {0.5, 0.375, 0.25, 0.125};
    const size_t bytes = size_t(megabytes * 1048576);
    Numbers n;
    std::string x = reaperHead();
    // Reserved in one go, with 1 MiB to spare for text beyond the target, so the string is not
    // copied again and again as it grows.
    x.reserve(bytes + (1 << 20));
    long item = 0;
    for (int t = 0; t < tracks; ++t) {
        x += reaperTrack(n, t);
        // The goal is for the total text after this track, not for the track alone: 8 MB over 4
        // tracks gives 2, 4, 6 and 8 MB. An overshoot in one track is thus absorbed by the next
        // instead of adding up. The division needs at least one track, which main ensures.
        const size_t end = bytes * size_t(t + 1) / size_t(tracks);
        // The size is checked before each item, so a track whose head already reaches the goal
        // gets none. Items start a second apart and last half a second at most, so they never
        // overlap. item counts on across tracks: item 5 on track 2 plays files[(35 + 2) % 32],
        // which is "Take 6.wav".
        for (double at = 0; x.size() < end; at += 1, ++item)
            x += reaperItem(n, at, lengths[item % 4], 0, files[size_t(item * 7 + t) % files.size()]);
        x += "  >\n";
    }
    writeText(out, x + ">\n");
    return 0;
}

// ---- DAWproject -------------------------------------------------------------

void put(std::string& out, std::initializer_list<std::pair<uint32_t, int>> fields)
{
    // Low byte first, as ZIP stores its numbers: {0x04034b50, 4} becomes the bytes 50 4B 03 04.
    // Bytes of value beyond width are dropped.
    for (const auto& [value, width] : fields)
        for (int i = 0; i < width; ++i)
            out += char((value >> (8 * i)) & 0xFF);
}

// A ZIP archive of stored entries written as it goes, the audio read from its
// files twice (once for its CRC) rather than held in memory.
class StoredZip {
public:
    // Opening empties an existing file. Entries are then added one after another, and finish has
    // to come once, after the last of them, or the archive has no directory.
    explicit StoredZip(const std::string& path) : out(path, std::ios::binary), path(path)
    {
        if (!out)
            fail("cannot write " + path);
    }

    // entry calls the lambda before it returns, while data is still alive, so capturing by
    // reference is enough.
    void add(const std::string& name, const std::string& data) { entry(name, data.size(), crcOf(data), [&] { out << data; }); }

    // The local header stands before the data and already holds size and CRC, hence a first pass
    // to find both and a second to copy. The file must not change between the passes, or header
    // and content disagree.
    void addFile(const std::string& name, const std::string& file)
    {
        uint32_t crc = uint32_t(crc32(0, nullptr, 0));
        uint64_t size = 0;
        each(file, [&](const char* p, size_t n) {
            // The CRC so far goes in with each piece, which gives the same value as one call over
            // the whole file. Pieces are 1 MiB at most, so the length fits zlib's type.
            crc = uint32_t(crc32(crc, reinterpret_cast<const Bytef*>(p), uInt(n)));
            size += n;
        });
        entry(name, size, crc, [&] { each(file, [&](const char* p, size_t n) { out.write(p, std::streamsize(n)); }); });
    }

    void finish()
    {
        // The directory starts where the last entry ended, so the position is taken before central
        // is written.
        const uint32_t at = offset();
        out << central;
        std::string end;
        // The end record carries the number of entries twice, for this disk and for the whole
        // archive, then the directory's size and start. The counts are two bytes wide, which sets
        // the limit at 65535 entries.
        put(end, {{0x06054b50, 4}, {0, 2}, {0, 2}, {count, 2}, {count, 2}, {uint32_t(central.size()), 4}, {at, 4}, {0, 2}});
        out << end;
        // A write that failed earlier keeps the stream in its failed state, so this check speaks
        // for the whole archive.
        if (!out.flush())
            fail("cannot write " + path);
    }

private:
    static uint32_t crcOf(const std::string& data)
    {
        return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    }

    template <typename F> static void each(const std::string& file, F f)
    {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            fail("cannot read " + file);
        std::vector<char> buffer(1 << 20);
        // A short last piece makes read report failure, yet gcount tells how much arrived. A 2.5
        // MiB file gives pieces of 1, 1 and 0.5 MiB, and an empty file gives no call to f.
        while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
            f(buffer.data(), size_t(in.gcount()));
    }

    uint32_t offset()
    {
        // Offsets in the plain ZIP format have 32 bits, so the limit lies a little under 4 GiB. A
        // stream that has failed reports -1, which becomes a huge unsigned number and stops here
        // as well.
        const uint64_t at = uint64_t(out.tellp());
        if (at > 0xFFFF0000u)
            fail("the archive outgrows 4 GB: ask for less audio");
        return uint32_t(at);
    }

    template <typename W> void entry(const std::string& name, uint64_t size, uint32_t crc, W writeData)
    {
        if (size > 0xFFFF0000u)
            fail(name + " outgrows 4 GB");
        // The offset is read before the header goes out, because the directory has to point at the
        // header and not at the data.
        const uint32_t at = offset(), s = uint32_t(size), length = uint32_t(name.size());
        std::string local;
        // The size appears twice because stored data is as long packed as unpacked. Time and date
        // are constants, so the bytes do not depend on when the archive is made. The header takes
        // 30 bytes plus the name: the data of "metadata.xml", the first entry, begins at byte 42.
        put(local, {{0x04034b50, 4}, {20, 2}, {0x800, 2}, {0, 2}, {0, 2}, {0x21, 2}, {crc, 4}, {s, 4}, {s, 4},
                    {length, 2}, {0, 2}});
        out << local << name;
        writeData();
        // Kept in memory until finish, since the directory follows the last entry. The CRC, sizes
        // and name repeat those of the local header and have to agree with it; the last field is
        // that header's offset.
        put(central, {{0x02014b50, 4}, {20, 2}, {20, 2}, {0x800, 2}, {0, 2}, {0, 2}, {0x21, 2}, {crc, 4}, {s, 4},
                      {s, 4}, {length, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 4}, {at, 4}});
        central += name;
        ++count;
    }

    std::ofstream out;
    std::string path;
    std::string central;
    uint32_t count = 0;
};

int dawproject(const std::string& path, const std::vector<std::string>& files)
{
    Numbers n;
    std::string structure, lanes;
    for (size_t i = 0; i < files.size(); ++i) {
        // One id ties the parts together: the lane names the track by it, and the elements inside
        // carry it behind a letter of their own. The first track is t1, its channel ct1 and its
        // volume vt1.
        const std::string id = "t" + std::to_string(i + 1);
        // Durations are in seconds, in line with timeUnit on the outer lanes. Measuring here also
        // means that an unreadable file stops the run before the archive is opened.
        const std::string seconds = std::to_string(secondsOf(files[i]));
        structure += "    <Track contentType=\"audio\" loaded=\"true\" id=\"" + id + "\" name=\"Stem " +
                     std::to_string(i + 1) + "\" color=\"#a2eabf\">\n"
                     "      <Channel audioChannels=\"2\" role=\"regular\" solo=\"false\" destination=\"master\" id=\"c" +
                     id + "\">\n        <Mute value=\"false\" id=\"m" + id + "\" name=\"Mute\"/>\n"
                     "        <Pan max=\"1.000000\" min=\"0.000000\" unit=\"normalized\" value=\"0.500000\" id=\"p" + id +
                     "\" name=\"Pan\"/>\n        <Volume max=\"2.000000\" min=\"0.000000\" unit=\"linear\" value=\"" +
                     n.real(0.3, 1.2) + "\" id=\"v" + id + "\" name=\"Volume\"/>\n      </Channel>\n    </Track>\n";
        // The File path must equal the entry name given to addFile below; both count from 1.
        lanes += "      <Lanes track=\"" + id + "\" id=\"l" + id + "\">\n        <Clips id=\"k" + id +
                 "\">\n          <Clip time=\"0\" duration=\"" + seconds + "\" playStart=\"0\" fadeTimeUnit=\"beats\">\n"
                 "            <Audio algorithm=\"raw\" channels=\"2\" duration=\"" + seconds +
                 "\" sampleRate=\"48000\" id=\"a" + id + "\">\n              <File path=\"audio/Stem " +
                 std::to_string(i + 1) + ".wav\"/>\n            </Audio>\n          </Clip>\n        </Clips>\n"
                 "      </Lanes>\n";
    }
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                            "<Project version=\"1.0\">\n  <Application name=\"Bench\" version=\"1.0\"/>\n"
                            "  <Transport>\n    <Tempo max=\"666\" min=\"20\" unit=\"bpm\" value=\"120\" id=\"tempo\"/>\n"
                            "  </Transport>\n  <Structure>\n" + structure +
                            "    <Channel audioChannels=\"2\" role=\"master\" id=\"master\"><Volume unit=\"linear\" "
                            "value=\"1\"/></Channel>\n  </Structure>\n  <Arrangement id=\"arr\">\n"
                            "    <Lanes timeUnit=\"seconds\" id=\"lanes\">\n" + lanes +
                            "    </Lanes>\n  </Arrangement>\n</Project>\n";
    StoredZip zip(path);
    zip.add("metadata.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaData><Title>Bench</Title></MetaData>\n");
    zip.add("project.xml", xml);
    for (size_t i = 0; i < files.size(); ++i)
        zip.addFile("audio/Stem " + std::to_string(i + 1) + ".wav", files[i]);
    zip.finish();
    return 0;
}

// ---- Ableton Live -----------------------------------------------------------

std::string tabs(int n)
{
    // The cast needs n to be zero or more; a negative depth would become a huge length.
    return std::string(size_t(n), '\t');
}

// A parameter the way Live writes its automatable values.
void parameter(std::string& x, int depth, const char* name, const std::string& value, long& id)
{
    // depth counts from the left margin, so callers pass the full nesting level: 8 for a send,
    // whose holder stands at 7.
    const std::string t = tabs(depth);
    // Separate statements keep the order fixed: automation gets the lower id, modulation the next,
    // and the counter ends two higher for whatever is written next.
    const std::string automation = std::to_string(id++);
    const std::string modulation = std::to_string(id++);
    x += t + "<" + name + ">\n" + t + "\t<LomId Value=\"0\" />\n" + t + "\t<Manual Value=\"" + value + "\" />\n" + t +
         "\t<MidiControllerRange>\n" + t + "\t\t<Min Value=\"0\" />\n" + t + "\t\t<Max Value=\"1\" />\n" + t +
         "\t</MidiControllerRange>\n" + t + "\t<AutomationTarget Id=\"" + automation + "\">\n" + t +
         "\t\t<LockEnvelope Value=\"0\" />\n" + t + "\t</AutomationTarget>\n" + t + "\t<ModulationTarget Id=\"" +
         modulation + "\">\n" + t + "\t\t<LockEnvelope Value=\"0\" />\n" + t + "\t</ModulationTarget>\n" + t +
         "</" + name + ">\n";
}

void liveClip(std::string& x, int index, int sample, double time, long& id, Numbers& n)
{
    const std::string t = tabs(9);
    // time is a multiple of 16, so the cut to int is exact: clip 2 covers 32 to 48, and clip 3
    // starts at 48.
    const std::string start = std::to_string(int(time));
    const std::string end = std::to_string(int(time) + 16);
    // live saves its files under the same names, counted from 0, which is what makes the relative
    // path below lead to them.
    const std::string name = "Sample " + std::to_string(sample);
    x += t + "<AudioClip Id=\"" + std::to_string(index) + "\" Time=\"" + start + "\">\n";
    x += t + "\t<LomId Value=\"0\" />\n" + t + "\t<LomIdView Value=\"0\" />\n";
    x += t + "\t<CurrentStart Value=\"" + start + "\" />\n" + t + "\t<CurrentEnd Value=\"" + end + "\" />\n";
    x += t + "\t<Loop>\n" + t + "\t\t<LoopStart Value=\"0\" />\n" + t + "\t\t<LoopEnd Value=\"16\" />\n" + t +
         "\t\t<StartRelative Value=\"0\" />\n" + t + "\t\t<LoopOn Value=\"false\" />\n" + t +
         "\t\t<OutMarker Value=\"16\" />\n" + t + "\t\t<HiddenLoopStart Value=\"0\" />\n" + t +
         "\t\t<HiddenLoopEnd Value=\"16\" />\n" + t + "\t</Loop>\n";
    x += t + "\t<Name Value=\"" + name + "\" />\n" + t + "\t<Annotation Value=\"\" />\n" + t + "\t<Color Value=\"" +
         n.whole(0, 69) + "\" />\n" + t + "\t<LaunchMode Value=\"0\" />\n" + t + "\t<LaunchQuantisation Value=\"0\" />\n";
    x += t + "\t<Envelopes>\n" + t + "\t\t<Envelopes />\n" + t + "\t</Envelopes>\n";
    x += t + "\t<ScrollerTimePreserver>\n" + t + "\t\t<LeftTime Value=\"" + n.real(0, 64) + "\" />\n" + t +
         "\t\t<RightTime Value=\"" + n.real(64, 128) + "\" />\n" + t + "\t</ScrollerTimePreserver>\n";
    x += t + "\t<Legato Value=\"false\" />\n" + t + "\t<Ram Value=\"false\" />\n" + t +
         "\t<GrooveSettings>\n" + t + "\t\t<GrooveId Value=\"-1\" />\n" + t + "\t</GrooveSettings>\n";
    x += t + "\t<Disabled Value=\"false\" />\n" + t + "\t<VelocityAmount Value=\"0\" />\n";
    x += t + "\t<FreezeStart Value=\"0\" />\n" + t + "\t<FreezeEnd Value=\"0\" />\n" + t + "\t<IsWarped Value=\"true\" />\n" +
         t + "\t<TakeId Value=\"1\" />\n";
    // The figures for size, checksum, date and duration are random draws and do not describe the
    // WAVE file. The fixed absolute path does not depend on DIR, so the set's text is the same
    // wherever it is made.
    x += t + "\t<SampleRef>\n" + t + "\t\t<FileRef>\n" + t + "\t\t\t<RelativePathType Value=\"3\" />\n" + t +
         "\t\t\t<RelativePath Value=\"Samples/Imported/" + name + ".wav\" />\n" + t +
         "\t\t\t<Path Value=\"/Users/someone/Music/Bench Set Project/Samples/Imported/" + name + ".wav\" />\n" + t +
         "\t\t\t<Type Value=\"1\" />\n" + t + "\t\t\t<LivePackName Value=\"\" />\n" + t + "\t\t\t<LivePackId Value=\"\" />\n" +
         t + "\t\t\t<OriginalFileSize Value=\"" + n.whole(100000, 90000000) + "\" />\n" + t + "\t\t\t<OriginalCrc Value=\"" +
         n.whole(0, 65535) + "\" />\n" + t + "\t\t</FileRef>\n" + t + "\t\t<LastModDate Value=\"" +
         n.whole(1600000000, 1700000000) + "\" />\n" + t + "\t\t<SourceContext />\n" + t +
         "\t\t<SampleUsageHint Value=\"0\" />\n" + t + "\t\t<DefaultDuration Value=\"" + n.whole(10000, 9000000) + "\" />\n" +
         t + "\t\t<DefaultSampleRate Value=\"48000\" />\n" + t + "\t</SampleRef>\n";
    x += t + "\t<Onsets>\n" + t + "\t\t<UserOnsets />\n" + t + "\t\t<HasUserOnsets Value=\"false\" />\n" + t + "\t</Onsets>\n";
    x += t + "\t<WarpMode Value=\"0\" />\n" + t + "\t<GranularityTones Value=\"30\" />\n" + t +
         "\t<GranularityTexture Value=\"65\" />\n" + t + "\t<FluctuationTexture Value=\"25\" />\n" + t +
         "\t<TransientResolution Value=\"6\" />\n" + t + "\t<TransientLoopMode Value=\"2\" />\n" + t +
         "\t<TransientEnvelope Value=\"100\" />\n" + t + "\t<ComplexProFormants Value=\"100\" />\n" + t +
         "\t<ComplexProEnvelope Value=\"128\" />\n" + t + "\t<Sync Value=\"true\" />\n" + t +
         "\t<HiQ Value=\"true\" />\n" + t + "\t<Fade Value=\"true\" />\n";
    x += t + "\t<PitchCoarse Value=\"0\" />\n" + t + "\t<PitchFine Value=\"0\" />\n";
    x += t + "\t<SampleVolume Value=\"" + n.real(0.25, 2) + "\" />\n";
    x += t + "\t<WarpMarkers>\n";
    // The first marker ties beat 0 to second 0. Later ones add a positive step, so both times rise
    // from marker to marker.
    double sec = 0, beat = 0;
    for (int w = 0; w < 4; ++w) {
        x += t + "\t\t<WarpMarker Id=\"" + std::to_string(id++) + "\" SecTime=\"" + std::to_string(sec) +
             "\" BeatTime=\"" + std::to_string(beat) + "\" />\n";
        // Going through text rounds the step to ten digits. Four steps are drawn for four markers
        // although the last goes unused; leaving it out would shift every later draw.
        sec += std::stod(n.real(0.2, 0.6));
        beat += 1;
    }
    x += t + "\t</WarpMarkers>\n" + t + "\t<SavedWarpMarkersForStretched />\n" + t +
         "\t<MarkersGenerated Value=\"true\" />\n" + t + "\t<IsSongTempoLeader Value=\"false\" />\n";
    x += t + "</AudioClip>\n";
}

void liveTrack(std::string& x, int number, int clips, int samples, long& id, Numbers& n)
{
    const std::string t = tabs(3);
    x += t + "<AudioTrack Id=\"" + std::to_string(number + 10) +
         "\" SelectedToolPanel=\"7\" SelectedTransformationName=\"\" SelectedGeneratorName=\"\">\n";
    x += t + "\t<LomId Value=\"0\" />\n" + t + "\t<LomIdView Value=\"0\" />\n" + t +
         "\t<IsContentSelectedInDocument Value=\"false\" />\n" + t + "\t<PreferredContentViewMode Value=\"0\" />\n";
    x += t + "\t<Name>\n" + t + "\t\t<EffectiveName Value=\"Audio " + std::to_string(number + 1) + "\" />\n" + t +
         "\t\t<UserName Value=\"\" />\n" + t + "\t\t<Annotation Value=\"\" />\n" + t + "\t</Name>\n";
    x += t + "\t<Color Value=\"" + n.whole(0, 69) + "\" />\n" + t + "\t<TrackGroupId Value=\"-1\" />\n" + t +
         "\t<Freeze Value=\"false\" />\n";
    x += t + "\t<DeviceChain>\n";
    x += t + "\t\t<Mixer>\n" + t + "\t\t\t<Sends>\n";
    // The two holders correspond to the two SendPreBool entries that live writes after the tracks.
    for (int s = 0; s < 2; ++s) {
        x += t + "\t\t\t\t<TrackSendHolder Id=\"" + std::to_string(s) + "\">\n";
        parameter(x, 8, "Send", "0.0003162277571", id);
        x += t + "\t\t\t\t\t<Active Value=\"true\" />\n" + t + "\t\t\t\t</TrackSendHolder>\n";
    }
    x += t + "\t\t\t</Sends>\n";
    parameter(x, 6, "Speaker", "true", id);
    parameter(x, 6, "Pan", n.real(-0.5, 0.5), id);
    parameter(x, 6, "Volume", n.real(0.3, 1.2), id);
    x += t + "\t\t</Mixer>\n" + t + "\t\t<MainSequencer>\n" + t + "\t\t\t<Sample>\n" + t +
         "\t\t\t\t<ArrangerAutomation>\n" + t + "\t\t\t\t\t<Events>\n";
    // The factors 7 and 13 mix the files between tracks and clips: with 10 samples, track 2 plays
    // 4, 7, 0 and 3 in its first four clips. samples must not be 0 here.
    for (int c = 0; c < clips; ++c)
        liveClip(x, c, (number * 7 + c * 13) % samples, 16.0 * c, id, n);
    x += t + "\t\t\t\t\t</Events>\n" + t + "\t\t\t\t</ArrangerAutomation>\n" + t + "\t\t\t</Sample>\n" + t +
         "\t\t</MainSequencer>\n";
    // An EQ Eight with its bands, as most tracks carry some device.
    x += t + "\t\t<DeviceChain>\n" + t + "\t\t\t<Devices>\n" + t + "\t\t\t\t<Eq8 Id=\"0\">\n";
    // These 15 parameters use 30 ids. Together with the mixer's 10 and 4 warp markers per clip, a
    // track with 8 clips moves the counter on by 72.
    for (int band = 0; band < 5; ++band) {
        x += t + "\t\t\t\t\t<Bands." + std::to_string(band) + ">\n";
        parameter(x, 11, "Freq", n.real(30, 18000), id);
        parameter(x, 11, "Gain", n.real(-6, 6), id);
        parameter(x, 11, "Q", n.real(0.3, 3), id);
        x += t + "\t\t\t\t\t</Bands." + std::to_string(band) + ">\n";
    }
    x += t + "\t\t\t\t</Eq8>\n" + t + "\t\t\t</Devices>\n" + t + "\t\t</DeviceChain>\n" + t + "\t</DeviceChain>\n";
    x += t + "</AudioTrack>\n";
}

int live(const std::string& dir, int tracks, int clips, int samples)
{
    ::mkdir((dir + "/Samples").c_str(), 0777);
    ::mkdir((dir + "/Samples/Imported").c_str(), 0777);
    for (int s = 0; s < samples; ++s) {
        const std::string path = dir + "/Samples/Imported/Sample " + std::to_string(s) + ".wav";
        // 4800 frames make a tenth of a second. The folders are not checked when they are made, so
        // a missing one is noticed here; DIR itself has to exist already.
        if (!writeAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 4800, unsigned(s)))
            fail("cannot write " + path);
    }
    gzFile out = gzopen((dir + "/Bench Set.als").c_str(), "wb6");
    if (!out)
        fail("cannot write the set in " + dir);
    Numbers n;
    long id = 100;
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_11300\" SchemaChangeCount=\"3\" "
                    "Creator=\"Ableton Live 11.3.4\" Revision=\"\">\n\t<LiveSet>\n\t\t<Tracks>\n";
    for (int t = 0; t < tracks; ++t) {
        liveTrack(x, t, clips, samples, id, n);
        // The string is handed over once it passes 16 MiB, always after a whole track, so a large
        // set never sits in memory at full length. The last part goes out after the loop.
        if (x.size() > (1 << 24)) {
            gzwrite(out, x.data(), unsigned(x.size()));
            x.clear();
        }
    }
    x += "\t\t</Tracks>\n\t\t<SendsPre>\n\t\t\t<SendPreBool Id=\"0\" Value=\"false\" />\n"
         "\t\t\t<SendPreBool Id=\"1\" Value=\"false\" />\n\t\t</SendsPre>\n\t</LiveSet>\n</Ableton>\n";
    gzwrite(out, x.data(), unsigned(x.size()));
    // The compressor may hold data until it is closed, so the exit status waits for this result.
    return gzclose(out) == Z_OK ? 0 : 1;
}

// ---- Studio One ---------------------------------------------------------------

// Each track plays four events of clips of its own, with stored peaks; the
// documents are deflated, as Studio One saves them.
int song(const std::string& path, int tracks)
{
    Numbers n;
    // Three documents grow side by side in one loop, so that the ids they share are at hand when
    // each is written. Within this function the name song means the text, not the function.
    std::string song = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Song xmlns:x=\"ns\" formatVersion=\"2\">\n"
                       "\t<Attributes x:id=\"Root\" name=\"Bench\" tempo=\"120\"/>\n\t<List x:id=\"Tracks\">\n";
    std::string mixer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AudioMixer>\n\t<Attributes x:id=\"channels\">\n"
                        "\t\t<ChannelGroup name=\"AudioTrack\">\n";
    std::string pool = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaPool>\n"
                       "\t<Attributes x:id=\"rootFolder\" name=\"Root\">\n";
    for (int t = 0; t < tracks; ++t) {
        const std::string id = std::to_string(t + 1);
        // Drawn once and used twice: the track names its mixer channel by this id, and the channel
        // carries it as uniqueID. Two draws would leave the track without its channel.
        const std::string channel = n.guid();
        song += "\t\t<MediaTrack name=\"Track " + id + "\" mediaType=\"Audio\" color=\"#FF8A2BE2\">\n"
                "\t\t\t<UID x:id=\"trackID\" uid=\"" + n.guid() + "\"/>\n\t\t\t<UID x:id=\"channelID\" uid=\"" +
                channel + "\"/>\n\t\t\t<List x:id=\"Events\">\n";
        for (int e = 0; e < 4; ++e) {
            // The same kind of link, from the event's clipID to the pool's mediaID.
            const std::string clip = n.guid();
            // Events follow one another without a gap: they start at 0, 16, 32 and 48 and last 16
            // each.
            song += "\t\t\t\t<AudioEvent name=\"Take " + std::to_string(e + 1) + "\" clipID=\"" + clip + "\" start=\"" +
                    std::to_string(16 * e) + "\" length=\"16\">\n\t\t\t\t\t<Attributes x:id=\"volumeCurve\" level=\"" +
                    n.real(0.5, 1) + "\" fadeIn=\"0.01\"/>\n\t\t\t\t</AudioEvent>\n";
            // The pool entry states the peak itself, and this builder writes no audio at all; the
            // url is a fixed folder that need not exist.
            pool += "\t\t<AudioClip mediaID=\"" + clip + "\" useCount=\"1\" peak=\"" + n.real(0.05, 0.95) +
                    "\">\n\t\t\t<Url x:id=\"path\" url=\"file:///Users/someone/Songs/Bench/Media/Track " + id +
                    " Take " + std::to_string(e + 1) + ".wav\"/>\n\t\t</AudioClip>\n";
        }
        song += "\t\t\t</List>\n\t\t</MediaTrack>\n";
        mixer += "\t\t\t<AudioTrackChannel label=\"Track " + id + "\" gain=\"" + n.real(0.3, 1.2) +
                 "\" pan=\"0.5\" mute=\"0\">\n\t\t\t\t<UID x:id=\"uniqueID\" uid=\"" + channel +
                 "\"/>\n\t\t\t\t<Attributes x:id=\"Inserts\"/>\n\t\t\t</AudioTrackChannel>\n";
    }
    song += "\t</List>\n</Song>\n";
    mixer += "\t\t</ChannelGroup>\n\t</Attributes>\n</AudioMixer>\n";
    pool += "\t</Attributes>\n</MediaPool>\n";
    // The finished texts are copied into byte arrays here, so for a moment a large song is held
    // twice.
    const trimly::ZipAdditions members{
        {QStringLiteral("metainfo.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaInformation/>\n"},
        {QStringLiteral("Song/song.xml"), QByteArray::fromStdString(song)},
        {QStringLiteral("Song/arrangement.xml"), "<Arrangement>\n\t<List x:id=\"Markers\"/>\n</Arrangement>\n"},
        {QStringLiteral("Devices/audiomixer.xml"), QByteArray::fromStdString(mixer)},
        {QStringLiteral("Song/mediapool.xml"), QByteArray::fromStdString(pool)},
    };
    try {
        // An empty Zip is the starting point, and the members are its only content. The path goes
        // over as raw bytes with its length.
        trimly::writeNewFile(trimly::pathFromBytes(QByteArrayView(path.data(), qsizetype(path.size()))),
                             trimly::Zip{}.build({}, members));
    } catch (const trimly::EngineError& e) {
        // Turns the engine's exception into the usual message and exit status 1.
        fail(e.what());
    }
    return 0;
}

// ---- Ardour -------------------------------------------------------------------

// One automation list of a region, as Ardour 8 writes them.
std::string ardourList(const char* element, const char* id, long& next, const char* style, const std::string& events)
{
    // Takes one id from the counter. events is text with one point per line, a time marked "a" and
    // a value, as in "a0 1".
    return std::string("        <") + element + ">\n          <AutomationList automation-id=\"" + id + "\" id=\"" +
           std::to_string(next++) + "\" interpolation-style=\"" + style + "\" time-domain=\"AudioTime\" state=\"Off\">\n" +
           "            <events>" + events + "</events>\n          </AutomationList>\n        </" + element + ">\n";
}

std::string ardourRegion(Numbers& n, long& next, const std::string& name, const std::vector<std::string>& sources,
                         long long start, long long length, long long position)
{
    const std::string len = std::to_string(length);
    // start is the offset into the source, while position, written behind the "@", is the place on
    // the timeline. The region takes one id here and five more for its lists.
    std::string x = "      <Region name=\"" + name + "\" muted=\"0\" opaque=\"1\" locked=\"0\" video-locked=\"0\" automatic=\"0\" "
                    "whole-file=\"0\" import=\"0\" external=\"0\" sync-marked=\"0\" left-of-split=\"0\" right-of-split=\"0\" "
                    "hidden=\"0\" position-locked=\"0\" valid-transients=\"0\" start=\"a" + std::to_string(start) +
                    "\" length=\"a" + len + "@a" + std::to_string(position) + "\" sync-position=\"a" + std::to_string(start) +
                    "\" ancestral-start=\"a0\" ancestral-length=\"a0@a0\" stretch=\"1\" shift=\"1\" layering-index=\"0\" "
                    "tags=\"\" contents=\"0\" envelope-active=\"0\" default-fade-in=\"0\" default-fade-out=\"0\" "
                    "fade-in-active=\"1\" fade-out-active=\"1\" scale-amplitude=\"" + n.real(0.5, 1.5) + "\" id=\"" +
                    std::to_string(next++) + "\" type=\"audio\" first-edit=\"nothing\"";
    // Each source is named twice, here and as a master source below. The number of sources also
    // becomes the channel count, so one id makes a mono region and two a stereo one.
    for (size_t i = 0; i < sources.size(); ++i)
        x += " source-" + std::to_string(i) + "=\"" + sources[i] + "\"";
    for (size_t i = 0; i < sources.size(); ++i)
        x += " master-source-" + std::to_string(i) + "=\"" + sources[i] + "\"";
    x += " channels=\"" + std::to_string(sources.size()) + "\">\n";
    // A flat envelope: gain 1 at the start and at the region's end.
    x += ardourList("Envelope", "envelope", next, "Exponential", "a0 1\na" + len + " 1\n");
    // 18816000 units at 282240000 per second are a fifteenth of a second, or 3200 frames. Both
    // fades together stay below the shortest region of 0.2 seconds that ardour makes.
    x += ardourList("FadeIn", "fadein", next, "Curved", "a0 1.0000000116860974e-07\na18816000 1\n");
    x += ardourList("InverseFadeIn", "fadein", next, "Curved", "a0 1\na18816000 1.0000000116860974e-07\n");
    x += ardourList("FadeOut", "fadeout", next, "Curved", "a0 1\na18816000 1.0000000116860974e-07\n");
    x += ardourList("InverseFadeOut", "fadeout", next, "Curved", "a0 1.0000000116860974e-07\na18816000 1\n");
    return x + "      </Region>\n";
}

// A route as Ardour 8 writes one: its controls, ports, panner, a trim, the
// amp (its gain automation in `state`) with `pre` before it, and its outputs.
std::string ardourRoute(Numbers& n, long& next, const std::string& name, const std::string& kind,
                        const std::string& playlist, const std::string& state, const std::string& pre)
{
    // The route's own id is taken before any other in this function. ardour relies on that: its
    // first bus gets 1000, the number the sends name as their target.
    const std::string id = std::to_string(next++);
    auto nid = [&] { return std::to_string(next++); };
    std::string x = "    <Route version=\"7003\" id=\"" + id + "\" name=\"" + name + "\" default-type=\"audio\" strict-io=\"1\" "
                    "active=\"1\" denormal-protection=\"0\" meter-point=\"MeterPostFader\" disk-io-point=\"DiskIOPreFader\" "
                    "meter-type=\"MeterPeak\"";
    // Busses pass an empty playlist and leave these attributes out.
    if (!playlist.empty())
        x += " audio-playlist=\"" + playlist + "\" saved-meter-point=\"MeterPostFader\" alignment-choice=\"Automatic\" mode=\"Normal\"";
    x += ">\n      <PresentationInfo order=\"" + n.whole(0, 999) + "\" flags=\"" + kind + ",OrderSet\" color=\"" +
         n.whole(1000000, 4000000000) + "\"/>\n";
    for (const char* control : {"solo", "solo-iso", "solo-safe"})
        x += std::string("      <Controllable name=\"") + control + "\" id=\"" + nid() + "\" flags=\"Toggle,RealTime\" value=\"0\"/>\n";
    for (const char* direction : {"Input", "Output"}) {
        x += "      <IO name=\"" + name + "\" id=\"" + nid() + "\" direction=\"" + direction + "\" default-type=\"audio\">\n";
        // The first letter of the direction picks the port names and the far end of the
        // connection, so one loop serves inputs and outputs.
        for (int p = 1; p <= 2; ++p)
            x += "        <Port name=\"" + name + (direction[0] == 'I' ? "/audio_in " : "/audio_out ") + std::to_string(p) +
                 "\" type=\"audio\" direction=\"" + direction + "\">\n          <Connection other=\"" +
                 (direction[0] == 'I' ? "system:capture_" : "Master/audio_in ") + std::to_string(p) + "\"/>\n        </Port>\n";
        x += "      </IO>\n";
    }
    x += "      <MuteMaster mute-point=\"PreFader,PostFader,Listen,Main\" muted=\"0\"/>\n"
         "      <Controllable name=\"mute\" id=\"" + nid() + "\" flags=\"Toggle,RealTime\" value=\"0\"/>\n"
         "      <Controllable name=\"phase\" id=\"" + nid() + "\" flags=\"Toggle\" value=\"0\" phase-invert=\"00\"/>\n"
         "      <Automation>\n";
    for (const char* control : {"solo", "solo-iso", "solo-safe", "mute", "rec-enable", "rec-safe", "phase", "monitor"})
        x += std::string("        <AutomationList automation-id=\"") + control + "\" id=\"" + nid() +
             "\" interpolation-style=\"Discrete\" time-domain=\"AudioTime\" state=\"Off\"/>\n";
    x += "      </Automation>\n      <Pannable>\n";
    // The letter after "pan-" decides the value: azimuth gets a random position, width 1 and the
    // other three 0. Only azimuth draws from the engine.
    for (const char* pan : {"pan-azimuth", "pan-width", "pan-elevation", "pan-frontback", "pan-lfe"})
        x += std::string("        <Controllable name=\"") + pan + "\" id=\"" + nid() + "\" flags=\"\" value=\"" +
             (pan[4] == 'a' ? n.real(0, 1) : std::string(pan[4] == 'w' ? "1" : "0")) + "\"/>\n";
    x += "      </Pannable>\n"
         "      <Processor id=\"" + nid() + "\" name=\"player:" + name + "\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"diskreader\"/>\n"
         "      <Processor id=\"" + nid() + "\" name=\"Polarity\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"polarity\"/>\n"
         "      <Processor id=\"" + nid() + "\" name=\"Amp\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"trim\">\n"
         "        <Automation>\n          <AutomationList automation-id=\"trim\" id=\"" + nid() +
         "\" interpolation-style=\"Logarithmic\" time-domain=\"AudioTime\" state=\"Off\"/>\n        </Automation>\n"
         "        <Controllable name=\"trimcontrol\" id=\"" + nid() + "\" flags=\"GainLike\" value=\"1\"/>\n      </Processor>\n";
    // The place matters: after the trim and before the amp, which holds the fader gain, so a send
    // passed in pre takes the signal ahead of the fader.
    x += pre;
    // With state "Off" the gain list closes at once; with any other it gets two points, from 1 at
    // the start to 0.5 at 2822400000 units, which is ten seconds.
    x += "      <Processor id=\"" + nid() + "\" name=\"Amp\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"amp\">\n"
         "        <Automation>\n          <AutomationList automation-id=\"gain\" id=\"" + nid() +
         "\" interpolation-style=\"Exponential\" time-domain=\"AudioTime\" state=\"" + state + "\"" +
         (state == "Off" ? "/>\n" : ">\n            <events>a0 1\na2822400000 0.5\n</events>\n          </AutomationList>\n") +
         "        </Automation>\n        <Controllable name=\"gaincontrol\" id=\"" + nid() + "\" flags=\"GainLike\" value=\"" +
         n.real(0.3, 1.2) + "\"/>\n      </Processor>\n"
         "      <Processor id=\"" + nid() + "\" name=\"meter-" + name + "\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"meter\"/>\n"
         "      <Processor id=\"" + nid() + "\" name=\"" + name + "\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" own-input=\"1\" "
         "own-output=\"0\" output=\"" + name + "\" type=\"main-outs\" role=\"Main\">\n"
         "        <PannerShell bypassed=\"0\" user-panner=\"\" linked-to-route=\"1\"/>\n      </Processor>\n"
         "      <Slavable/>\n    </Route>\n";
    return x;
}

// An Ardour 8 session of TRACKS audio tracks (every other one stereo, its
// regions playing a pair of mono files) and REGIONS regions, each a span of
// one of SOURCES files of two seconds; four busses, a pre-fader send on every
// tenth track and fader automation on every 25th.
int ardour(const std::string& dir, int tracks, int regions, int sources)
{
    const std::string sounds = dir + "/interchange/Bench/audiofiles";
    ::mkdir((dir + "/interchange").c_str(), 0777);
    ::mkdir((dir + "/interchange/Bench").c_str(), 0777);
    ::mkdir(sounds.c_str(), 0777);
    Numbers n;
    // Starts at 1000 and must be used by the first bus before anything else, because the sends
    // below target that number.
    long next = 1000;
    std::string sourceList, routes, playlists;
    for (int s = 0; s < sources; ++s)
        for (const char* side : {"%L", "%R"}) {
            // Left and right files get neighbouring numbers through the comparison with 'R': s = 3
            // gives "Take 4%L.wav" with seed 6 and id 7, and "Take 4%R.wav" with seed 7 and id 8.
            // The regions compute the same ids again.
            const std::string name = "Take " + std::to_string(s + 1) + side + ".wav";
            if (!writeAudio(sounds + "/" + name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 96000, unsigned(2 * s + (side[1] == 'R'))))
                fail("cannot write " + sounds + "/" + name);
            sourceList += "    <Source name=\"" + name + "\" take-id=\"2024-01-01 12.00.00\" type=\"audio\" flags=\"\" id=\"" +
                          std::to_string(2 * s + 1 + (side[1] == 'R')) + "\" natural-position=\"a0\" captured-for=\"Track\" "
                          "channel=\"0\" origin=\"\"/>\n";
        }
    for (int b = 0; b < 4; ++b)
        routes += ardourRoute(n, next, "Bus " + std::to_string(b + 1), "AudioBus", "", "Off", "");
    // Units per second, the same number the TempoMap states below; times in the session are
    // counted in it.
    constexpr long long second = 282240000;
    for (int t = 0; t < tracks; ++t) {
        const std::string name = "Track " + std::to_string(t + 1);
        // Taken before the route is written, since the route refers to the playlist by this id.
        const std::string playlist = std::to_string(next++);
        std::string pre;
        // Counted from 0, so the first track with a send is "Track 4", then "Track 14".
        if (t % 10 == 3)
            pre = "      <Processor id=\"" + std::to_string(next++) + "\" name=\"Bus 1\" active=\"1\" own-input=\"1\" own-output=\"1\" "
                  "type=\"intsend\" role=\"Aux\" bitslot=\"1\" selfdestruct=\"0\" target=\"1000\" allow-feedback=\"0\">\n"
                  "        <Automation>\n          <AutomationList automation-id=\"send\" id=\"" + std::to_string(next++) +
                  "\" interpolation-style=\"Exponential\" time-domain=\"AudioTime\" state=\"Off\"/>\n        </Automation>\n"
                  "        <Controllable name=\"polarity-invert\" id=\"" + std::to_string(next++) + "\" flags=\"Toggle\" value=\"0\"/>\n"
                  "        <Controllable name=\"gaincontrol\" id=\"" + std::to_string(next++) +
                  "\" flags=\"GainLike,InlineControl\" value=\"" + n.real(0.1, 0.5) + "\"/>\n      </Processor>\n";
        // The first track with fader automation is "Track 8", then "Track 33".
        routes += ardourRoute(n, next, name, "AudioTrack", playlist, t % 25 == 7 ? "Play" : "Off", pre);
        playlists += "    <Playlist id=\"" + playlist + "\" name=\"" + name + "\" type=\"audio\" orig-track-id=\"0\" "
                     "pgroup-id=\"\" shared-with-ids=\"\" frozen=\"0\" combine-ops=\"0\">\n";
        // The difference of two running shares spreads the regions without losing one to rounding:
        // 10 regions over 3 tracks give 3, 3 and 4.
        const int own = regions * (t + 1) / tracks - regions * t / tracks;
        for (int r = 0; r < own; ++r) {
            const int file = int(n.engine() % unsigned(sources));
            // The left file alone makes a mono region. Tracks with an odd index add the right file
            // of the same pair.
            std::vector<std::string> channels{std::to_string(2 * file + 1)};
            if (t % 2)
                channels.push_back(std::to_string(2 * file + 2));
            // Between two and five tenths of a second.
            const long long length = second / 10 * (2 + static_cast<long long>(n.engine() % 4));
            // At most 99 hundredths of the room left in the two-second file, so a region ends
            // before its source does. A length of 0.5 seconds and a draw of 50 give a start at
            // 0.75 seconds.
            const long long start = (2 * second - length) / 100 * static_cast<long long>(n.engine() % 100);
            // Regions start three seconds apart and last half a second at most, so they do not
            // overlap.
            playlists += ardourRegion(n, next, name + "." + std::to_string(r + 1), channels, start, length, 3 * second * r);
        }
        playlists += "    </Playlist>\n";
    }
    // Built last, because id-counter has to hold the value of next after the final id was given
    // out.
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<Session version=\"7003\" name=\"Bench\" sample-rate=\"48000\" end-is-free=\"0\" id-counter=\"" +
                    std::to_string(next) + "\" name-counter=\"1\" event-counter=\"0\" vca-counter=\"1\">\n"
                    "  <ProgramVersion created-with=\"Ardour 8.6\" modified-with=\"Ardour 8.6\"/>\n"
                    "  <Config>\n    <Option name=\"native-file-data-format\" value=\"FormatInt16\"/>\n"
                    "    <Option name=\"native-file-header-format\" value=\"WAVE\"/>\n  </Config>\n"
                    "  <Sources>\n" + sourceList + "  </Sources>\n  <Regions/>\n  <Locations/>\n  <Bundles/>\n  <Routes>\n" +
                    routes + "  </Routes>\n  <Playlists>\n" + playlists + "  </Playlists>\n  <UnusedPlaylists/>\n"
                    "  <TempoMap superclocks-per-second=\"282240000\">\n    <Tempos>\n      <Tempo npm=\"120\" enpm=\"120\" "
                    "note-type=\"4\" type=\"Constant\" active=\"1\" sclock=\"0\" quarters=\"0:0\" bbt=\"1|1|0\"/>\n"
                    "    </Tempos>\n  </TempoMap>\n</Session>\n";
    writeText(dir + "/Bench.ardour", x);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Also what makes the range below valid: with three arguments argv + 3 equals the end, and
    // rest is empty.
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    const std::vector<std::string> rest(argv + 3, argv + argc);
    if (command == "stems" && argc == 6)
        return stems(argv[2], std::atoi(argv[3]), std::atof(argv[4]), argv[5]);
    if (command == "long" && argc == 4) {
        if (!writeAudio(argv[2], SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, int64_t(std::atof(argv[3]) * 48000), 7))
            fail(std::string("cannot write ") + argv[2]);
        return 0;
    }
    // The file commands take one file or more; the others need an exact number of arguments.
    if (command == "reaper-stems" && argc >= 4)
        return reaperStems(argv[2], rest);
    // At least one track, as the share of text per track is a division by their number.
    if (command == "reaper" && argc == 6)
        return reaperLarge(argv[2], argv[3], std::max(1, std::atoi(argv[4])), std::atof(argv[5]));
    if (command == "dawproject" && argc >= 4)
        return dawproject(argv[2], rest);
    // At least one sample, since the clips choose theirs by modulo. Zero tracks or clips still
    // give a complete set.
    if (command == "live" && argc == 6)
        return live(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::max(1, std::atoi(argv[5])));
    if (command == "song" && argc == 4)
        return song(argv[2], std::max(1, std::atoi(argv[3])));
    // Tracks and sources are used as divisors and so start at 1. Regions may be 0, which leaves
    // the playlists empty.
    if (command == "ardour" && argc == 6)
        return ardour(argv[2], std::max(1, std::atoi(argv[3])), std::max(0, std::atoi(argv[4])), std::max(1, std::atoi(argv[5])));
    return usage();
}
