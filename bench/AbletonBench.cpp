// Ableton Live set benchmark driver. Each subcommand is one timed process:
//   make DIR TRACKS CLIPS SAMPLES   write DIR/Bench Set.als, a Live 11 style set of TRACKS audio tracks
//                                   with CLIPS clips each, playing SAMPLES short WAVE files in
//                                   DIR/Samples/Imported shared between the clips
//   write SET TARGET                analyse SET (untimed), then time the plan's write alone; prints
//                                   nanoseconds and removes the new set
#include "Engine.h"
#include "Files.h"
#include "Paths.h"
#include "formats/ableton/Ableton.h"

#include <sndfile.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>

namespace {

// Builds a synthetic Ableton Live set and times how long the engine takes to write a plan made
// from a set. make writes the short WAVE files first, then grows the XML in one string that track,
// clip and parameter append to, and sends it through gzip in pieces. One Numbers engine and one id
// counter are passed by reference down these calls, so the order of the calls decides the values
// and ids in the set. write is a run of its own that prints only the time of the writing step. The
// exit status is 0 on success, 1 on a failed step and 2 for a bad command line.
int usage()
{
    std::fputs("usage: ableton_bench make DIR TRACKS CLIPS SAMPLES | write SET TARGET\n", stderr);
    return 2;
}

// Deterministic numbers, so every run makes the same set.
struct Numbers {
    // The fixed seed gives each Numbers object the same sequence. Every draw moves this engine on,
    // so adding, removing or reordering a draw shifts the values after it, and with them the set
    // being timed.
    std::mt19937_64 engine{20240611};
    std::string real(double lo, double hi)
    {
        // Ten significant digits with sign, point and exponent stay well under 32 characters, so
        // the text is not cut.
        char b[32];
        std::snprintf(b, sizeof b, "%.10g", std::uniform_real_distribution<double>(lo, hi)(engine));
        return b;
    }
    std::string whole(long lo, long hi) { return std::to_string(std::uniform_int_distribution<long>(lo, hi)(engine)); }
};

// n must not be negative, since the cast to size_t would turn it into a huge length. The depths
// used here are fixed and run from 3 to 11.
std::string tabs(int n)
{
    return std::string(size_t(n), '\t');
}

// A parameter the way Live writes its automatable values.
void parameter(std::string& x, int depth, const char* name, const std::string& value, long& id)
{
    // depth is absolute, not relative to the caller's own indent: track indents by 3 and passes 6
    // for a mixer control, whose parent stands at 5.
    const std::string t = tabs(depth);
    // Two ids leave the shared counter, in separate statements so that the automation target gets
    // the lower one. With the counter at 100 the targets become 100 and 101, and the next caller
    // starts at 102.
    const std::string automation = std::to_string(id++);
    const std::string modulation = std::to_string(id++);
    x += t + "<" + name + ">\n" + t + "\t<LomId Value=\"0\" />\n" + t + "\t<Manual Value=\"" + value + "\" />\n" + t +
         "\t<MidiControllerRange>\n" + t + "\t\t<Min Value=\"0\" />\n" + t + "\t\t<Max Value=\"1\" />\n" + t +
         "\t</MidiControllerRange>\n" + t + "\t<AutomationTarget Id=\"" + automation + "\">\n" + t +
         "\t\t<LockEnvelope Value=\"0\" />\n" + t + "\t</AutomationTarget>\n" + t + "\t<ModulationTarget Id=\"" +
         modulation + "\">\n" + t + "\t\t<LockEnvelope Value=\"0\" />\n" + t + "\t</ModulationTarget>\n" + t +
         "</" + name + ">\n";
}

void clip(std::string& x, int index, int sample, double time, long& id, Numbers& n)
{
    const std::string t = tabs(9);
    // Cutting to whole numbers loses nothing, because track passes multiples of 16. Clip 3 runs
    // from 48 to 64, exactly where clip 4 begins, so the clips of a track meet without
    // overlapping.
    const std::string start = std::to_string(int(time));
    const std::string end = std::to_string(int(time) + 16);
    // Must match the names make gives its files, counted from 0, because the relative path below
    // is built from it.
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
    // Size, checksum, date and duration are drawn at random, not taken from the WAVE file, while
    // the rate of 48000 agrees with writeSample. The relative path leads from DIR to the real
    // file; the absolute one is a fixed text.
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
    // Four markers one beat apart, the first at second 0. A gap of 0.2 to 0.6 seconds per beat
    // means a tempo between 300 and 100 beats per minute, and since sec only grows, the markers
    // stay in time order.
    double sec = 0, beat = 0;
    for (int w = 0; w < 4; ++w) {
        x += t + "\t\t<WarpMarker Id=\"" + std::to_string(id++) + "\" SecTime=\"" + std::to_string(sec) +
             "\" BeatTime=\"" + std::to_string(beat) + "\" />\n";
        // Drawn as text and parsed back, so the step has the same ten-digit rounding as the values
        // in the set. The last pass draws a step that no marker uses, yet it still moves the
        // engine on.
        sec += std::stod(n.real(0.2, 0.6));
        beat += 1;
    }
    x += t + "\t</WarpMarkers>\n" + t + "\t<SavedWarpMarkersForStretched />\n" + t +
         "\t<MarkersGenerated Value=\"true\" />\n" + t + "\t<IsSongTempoLeader Value=\"false\" />\n";
    x += t + "</AudioClip>\n";
}

void track(std::string& x, int number, int clips, int samples, long& id, Numbers& n)
{
    const std::string t = tabs(3);
    // Ids run from 10 and visible names from 1: track 0 is written as Id 10 and "Audio 1".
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
    // Two sends per track, matching the two SendPreBool entries that make writes at the end of the
    // set.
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
    // The factors spread the clips over the samples: with 5 samples, clip 2 of track 1 plays (7 +
    // 26) % 5 = 3. The modulo needs samples to be at least 1, which main ensures.
    for (int c = 0; c < clips; ++c)
        clip(x, c, (number * 7 + c * 13) % samples, 16.0 * c, id, n);
    x += t + "\t\t\t\t\t</Events>\n" + t + "\t\t\t\t</ArrangerAutomation>\n" + t + "\t\t\t</Sample>\n" + t +
         "\t\t</MainSequencer>\n";
    // An EQ Eight with its bands, as most tracks carry some device.
    x += t + "\t\t<DeviceChain>\n" + t + "\t\t\t<Devices>\n" + t + "\t\t\t\t<Eq8 Id=\"0\">\n";
    // Three parameters in each of five bands take 30 ids. With 4 for the sends and 6 for the other
    // mixer controls, a track uses 40 ids plus 4 per clip.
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

bool writeSample(const std::string& path, int index)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<float> x(4800);
    // The level runs from 0.05 for index 0 to about 0.9 for index 16, below full scale, and the
    // pitch from about 382 Hz to five times that. With cycles of 17 and 5, a pair of level and
    // pitch comes back only after 85 files.
    const float level = 0.05f + 0.9f * float(index % 17) / 17;
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = level * float(std::sin(0.05 * double(i) * (1 + index % 5)));
    sf_writef_float(f, x.data(), sf_count_t(x.size()));
    sf_close(f);
    return true;
}

int make(const std::string& dir, int tracks, int clips, int samples)
{
    ::mkdir((dir + "/Samples").c_str(), 0777);
    ::mkdir((dir + "/Samples/Imported").c_str(), 0777);
    // Folders left from an earlier run make mkdir fail without harm; one that is really missing
    // shows up here, when the first file cannot be opened. DIR itself must exist, since mkdir
    // makes one level only.
    for (int s = 0; s < samples; ++s)
        if (!writeSample(dir + "/Samples/Imported/Sample " + std::to_string(s) + ".wav", s)) {
            std::fprintf(stderr, "cannot write the samples in %s\n", dir.c_str());
            return 1;
        }
    gzFile out = gzopen((dir + "/Bench Set.als").c_str(), "wb6");
    if (!out)
        return 1;
    Numbers n;
    long id = 100;
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_11300\" SchemaChangeCount=\"3\" "
                    "Creator=\"Ableton Live 11.3.4\" Revision=\"\">\n\t<LiveSet>\n\t\t<Tracks>\n";
    for (int t = 0; t < tracks; ++t) {
        track(x, t, clips, samples, id, n);
        // Past 16 MiB (1 << 24 bytes) the text goes to the compressor and the string is emptied,
        // so memory is bound by that plus one track rather than by the whole set.
        if (x.size() > (1 << 24)) {
            gzwrite(out, x.data(), unsigned(x.size()));
            x.clear();
        }
    }
    x += "\t\t</Tracks>\n\t\t<SendsPre>\n\t\t\t<SendPreBool Id=\"0\" Value=\"false\" />\n"
         "\t\t\t<SendPreBool Id=\"1\" Value=\"false\" />\n\t\t</SendsPre>\n\t</LiveSet>\n</Ableton>\n";
    gzwrite(out, x.data(), unsigned(x.size()));
    // Closing writes out what the compressor still holds, so its result decides between success
    // and failure.
    return gzclose(out) == Z_OK ? 0 : 1;
}

int write(const char* set, double target)
{
    using namespace trimly;
    const QString path = pathFromBytes(QByteArrayView(set));
    try {
        const Plan plan = analyseProject(path, target);
        // A steady clock does not jump when the system time is changed.
        const auto t0 = std::chrono::steady_clock::now();
        const QString out = plan.write();
        const auto t1 = std::chrono::steady_clock::now();
        // Runs after the second reading, so the removal stays out of the result.
        removeItem(out);
        std::printf("%lld\n", static_cast<long long>(std::chrono::nanoseconds(t1 - t0).count()));
    } catch (const EngineError& e) {
        // An error in the analysis, the write or the removal ends here, before any number reaches
        // stdout.
        std::fprintf(stderr, "%s\n", qPrintable(e.errorDescription()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // atoi turns text that is not a number into 0. No tracks or no clips still give a complete
    // document, but samples is raised to 1 because track divides by it.
    if (command == "make" && argc == 6)
        return make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::max(1, std::atoi(argv[5])));
    if (command == "write" && argc == 4)
        return write(argv[2], std::atof(argv[3]));
    return usage();
}
