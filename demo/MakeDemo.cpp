// Makes the demo material: a folder of stems at different levels, one silent
// and one above full scale; a small REAPER project and a small Ableton Live
// set, each with its audio.
//   make_demo STEMS_FOLDER [REAPER_FOLDER [ABLETON_FOLDER]]
#include <sndfile.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

// `seconds` of a decaying tone (or noise) peaking at `peakDb` dBFS.
bool writeStem(const std::string& path, int format, int channels, double seconds, double hz, double peakDb, bool noise)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    const int64_t frames = int64_t(seconds * 48000);
    const double peak = std::pow(10.0, peakDb / 20);
    std::vector<double> x(static_cast<size_t>(frames));
    uint32_t state = 12345;
    double top = 0;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = double(i) / 48000;
        state = state * 1664525u + 1013904223u;
        const double source = noise ? double(int32_t(state)) / 2147483648.0 : std::sin(2 * M_PI * hz * t);
        x[size_t(i)] = source * std::exp(-2.0 * std::fmod(t, 0.5)) * (peakDb < -200 ? 0 : 1);
        top = std::max(top, std::fabs(x[size_t(i)]));
    }
    std::vector<double> block(size_t(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            block[size_t(i * channels + c)] = top > 0 ? x[size_t(i)] / top * peak * (c ? 0.8 : 1.0) : 0;
    sf_writef_double(f, block.data(), frames);
    sf_close(f);
    return true;
}

// A REAPER project of four tracks: two ready, one whose fader hits +12 dB, one
// MIDI track left untouched, and a pre-fader send to a bus.
bool writeReaper(const std::string& dir)
{
    ::mkdir((dir + "/Audio").c_str(), 0777);
    const int pcm24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    if (!writeStem(dir + "/Audio/Drums.wav", pcm24, 2, 4, 0, -3, true) ||
        !writeStem(dir + "/Audio/Bass.wav", pcm24, 1, 4, 55, -20, false) ||
        !writeStem(dir + "/Audio/Vocal.wav", pcm24, 1, 4, 330, -2, false))
        return false;
    auto item = [](const std::string& file, const std::string& volpan) {
        return "    <ITEM\n      POSITION 0\n      LENGTH 4\n" + volpan +
               "      <SOURCE WAVE\n        FILE \"" + file + "\"\n      >\n    >\n";
    };
    std::ofstream rpp(dir + "/Live Mix.rpp", std::ios::binary);
    rpp << "<REAPER_PROJECT 0.1 \"7.0/linux-x86_64\" 1700000000\n"
           "  TEMPO 120 4 4\n"
           "  <TRACK {11111111-0000-0000-0000-000000000001}\n"
           "    NAME Drums\n"
           "    VOLPAN 1 0 -1 -1 1\n"
        << item("Audio/Drums.wav", "")
        << "  >\n"
           "  <TRACK {11111111-0000-0000-0000-000000000002}\n"
           "    NAME Bass\n"
           "    VOLPAN 0.7 0 -1 -1 1\n"
        << item("Audio\\Bass.wav", "      VOLPAN 1 0 1 -1\n")
        << "  >\n"
           "  <TRACK {11111111-0000-0000-0000-000000000003}\n"
           "    NAME \"Lead Vocal\"\n"
           "    VOLPAN 3.2 0 -1 -1 1\n"
        << item("Audio/Vocal.wav", "")
        << "  >\n"
           "  <TRACK {11111111-0000-0000-0000-000000000004}\n"
           "    NAME Keys\n"
           "    <ITEM\n      LENGTH 4\n      <SOURCE MIDI\n        HASDATA 1 960 QN\n      >\n    >\n"
           "    <ITEM\n      LENGTH 4\n      <SOURCE WAVE\n        FILE \"Audio/Bass.wav\"\n      >\n    >\n"
           "  >\n"
           "  <TRACK {11111111-0000-0000-0000-000000000005}\n"
           "    NAME \"Vocal Reverb\"\n"
           "    VOLPAN 0.5 0 -1 -1 1\n"
           "    AUXRECV 2 3 1 0 0 0 0 0 0 -1:U 0 -1 ''\n"
           "  >\n"
           ">\n";
    return bool(rpp);
}

// One audio clip of a Live set playing Samples/Imported/<file>.
std::string liveClip(int id, int time, const std::string& file, const std::string& gain)
{
    const std::string t = "\t\t\t\t\t\t\t\t\t";
    return t + "<AudioClip Id=\"" + std::to_string(id) + "\" Time=\"" + std::to_string(time) + "\">\n" +
           t + "\t<CurrentStart Value=\"" + std::to_string(time) + "\" />\n" +
           t + "\t<CurrentEnd Value=\"" + std::to_string(time + 8) + "\" />\n" +
           t + "\t<Name Value=\"" + file + "\" />\n" +
           t + "\t<Disabled Value=\"false\" />\n" +
           t + "\t<SampleRef>\n" + t + "\t\t<FileRef>\n" +
           t + "\t\t\t<RelativePathType Value=\"3\" />\n" +
           t + "\t\t\t<RelativePath Value=\"Samples/Imported/" + file + ".wav\" />\n" +
           t + "\t\t\t<Path Value=\"/Users/demo/Music/Live Set Project/Samples/Imported/" + file + ".wav\" />\n" +
           t + "\t\t</FileRef>\n" + t + "\t</SampleRef>\n" +
           t + "\t<SampleVolume Value=\"" + gain + "\" />\n" +
           t + "</AudioClip>\n";
}

// One audio track of a Live set: its mixer volume with an automation target,
// its arrangement clips, and `extra` lines inside the track.
std::string liveTrack(int id, const std::string& name, const std::string& volume, const std::string& clips,
                      const std::string& extra = "")
{
    const std::string t = "\t\t\t";
    const std::string target = std::to_string(1000 + id);
    return t + "<AudioTrack Id=\"" + std::to_string(id) + "\" SelectedToolPanel=\"7\">\n" +
           t + "\t<Name>\n" + t + "\t\t<EffectiveName Value=\"" + name + "\" />\n" + t + "\t</Name>\n" +
           t + "\t<Freeze Value=\"false\" />\n" + extra +
           t + "\t<DeviceChain>\n" + t + "\t\t<Mixer>\n" +
           t + "\t\t\t<Sends>\n" + t + "\t\t\t\t<TrackSendHolder Id=\"0\">\n" + t + "\t\t\t\t\t<Send>\n" +
           t + "\t\t\t\t\t\t<Manual Value=\"0.0003162277571\" />\n" + t + "\t\t\t\t\t</Send>\n" +
           t + "\t\t\t\t</TrackSendHolder>\n" + t + "\t\t\t</Sends>\n" +
           t + "\t\t\t<Volume>\n" + t + "\t\t\t\t<LomId Value=\"0\" />\n" +
           t + "\t\t\t\t<Manual Value=\"" + volume + "\" />\n" +
           t + "\t\t\t\t<MidiControllerRange>\n" + t + "\t\t\t\t\t<Min Value=\"0.0003162277571\" />\n" +
           t + "\t\t\t\t\t<Max Value=\"1.99526238\" />\n" + t + "\t\t\t\t</MidiControllerRange>\n" +
           t + "\t\t\t\t<AutomationTarget Id=\"" + target + "\">\n" +
           t + "\t\t\t\t\t<LockEnvelope Value=\"0\" />\n" + t + "\t\t\t\t</AutomationTarget>\n" +
           t + "\t\t\t</Volume>\n" + t + "\t\t</Mixer>\n" +
           t + "\t\t<MainSequencer>\n" + t + "\t\t\t<Sample>\n" + t + "\t\t\t\t<ArrangerAutomation>\n" +
           t + "\t\t\t\t\t<Events>\n" + clips + t + "\t\t\t\t\t</Events>\n" +
           t + "\t\t\t\t</ArrangerAutomation>\n" + t + "\t\t\t</Sample>\n" + t + "\t\t</MainSequencer>\n" +
           t + "\t</DeviceChain>\n" + t + "</AudioTrack>\n";
}

// A Live 11 set of six tracks: three ready (one with two clips sharing a
// sample), one whose fader would pass +6 dB, one with volume automation, one
// whose sample is missing; and a MIDI track, which is not listed.
bool writeAbleton(const std::string& dir)
{
    ::mkdir((dir + "/Samples").c_str(), 0777);
    ::mkdir((dir + "/Samples/Imported").c_str(), 0777);
    const std::string samples = dir + "/Samples/Imported/";
    const int pcm24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    if (!writeStem(samples + "Break.wav", pcm24, 2, 4, 0, -8, true) ||
        !writeStem(samples + "Sub.wav", pcm24, 1, 4, 41, -16, false) ||
        !writeStem(samples + "Hook.wav", pcm24, 1, 4, 523, -1, false) ||
        !writeStem(samples + "Strings.wav", pcm24, 2, 4, 220, -10, false))
        return false;
    const std::string envelope = "\t\t\t\t<AutomationEnvelopes>\n\t\t\t\t\t<AutomationEnvelope Id=\"0\">\n"
                                 "\t\t\t\t\t\t<EnvelopeTarget>\n\t\t\t\t\t\t\t<PointeeId Value=\"1013\" />\n"
                                 "\t\t\t\t\t\t</EnvelopeTarget>\n\t\t\t\t\t</AutomationEnvelope>\n"
                                 "\t\t\t\t</AutomationEnvelopes>\n";
    const std::string set =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_11300\" Creator=\"Ableton Live 11.3.4\">\n"
        "\t<LiveSet>\n\t\t<Tracks>\n" +
        liveTrack(10, "Drums", "1", liveClip(0, 0, "Break", "1") + liveClip(1, 8, "Break", "0.7079457844")) +
        liveTrack(11, "Bass", "0.7079457844", liveClip(0, 0, "Sub", "1.4125375")) +
        liveTrack(12, "Hook &amp; Chops", "1.584893192", liveClip(0, 0, "Hook", "1")) +
        liveTrack(13, "Strings", "1", liveClip(0, 0, "Strings", "1"), envelope) +
        liveTrack(14, "Guitar", "1", liveClip(0, 0, "Guitar DI", "1")) +
        "\t\t\t<MidiTrack Id=\"15\">\n\t\t\t\t<Name>\n\t\t\t\t\t<EffectiveName Value=\"Keys\" />\n"
        "\t\t\t\t</Name>\n\t\t\t</MidiTrack>\n"
        "\t\t</Tracks>\n\t\t<SendsPre>\n\t\t\t<SendPreBool Id=\"0\" Value=\"false\" />\n\t\t</SendsPre>\n"
        "\t</LiveSet>\n</Ableton>\n";
    gzFile out = gzopen((dir + "/Live Set.als").c_str(), "wb");
    if (!out)
        return false;
    const bool written = gzwrite(out, set.data(), unsigned(set.size())) == int(set.size());
    return gzclose(out) == Z_OK && written;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fputs("usage: make_demo STEMS_FOLDER [REAPER_FOLDER [ABLETON_FOLDER]]\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const int pcm24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    bool ok = writeStem(dir + "/Kick.wav", pcm24, 1, 4, 55, -1.5, false) &&
              writeStem(dir + "/Bass.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 4, 82, -9, false) &&
              writeStem(dir + "/Track 2.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 4, 0, -20, true) &&
              writeStem(dir + "/Track 10.wav", pcm24, 2, 4, 660, -31, false) &&
              writeStem(dir + "/Lead.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 4, 440, 3.5, false) &&
              writeStem(dir + "/Room.wav", pcm24, 2, 4, 0, -1000, false);
    if (ok && argc >= 3)
        ok = writeReaper(argv[2]);
    if (ok && argc == 4)
        ok = writeAbleton(argv[3]);
    return ok ? 0 : 1;
}
