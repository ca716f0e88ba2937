// Makes the demo material: a folder of stems at different levels, one silent
// and one above full scale; a small REAPER project and a small Ableton Live
// set, each with its audio; a small Studio One song (its peaks live in the
// song, so it needs no audio); a DAWproject file with its audio inside; and a
// small Ardour 8 session with its audio.
//   make_demo STEMS_FOLDER [--reaper FOLDER] [--ableton FOLDER] [--song NAME.song] [--dawproject FOLDER]
//             [--ardour FOLDER]
#include <sndfile.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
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

// Little-endian fields (value, width in bytes) appended to `out`.
void put(std::string& out, std::initializer_list<std::pair<uint32_t, int>> fields)
{
    for (const auto& [value, width] : fields)
        for (int i = 0; i < width; ++i)
            out += char((value >> (8 * i)) & 0xFF);
}

// A ZIP archive of stored entries (name, contents), all dated 1980-01-01 00:00.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string body, central;
    for (const auto& [name, data] : files) {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        const uint32_t size = uint32_t(data.size()), length = uint32_t(name.size()), offset = uint32_t(body.size());
        // Signature, version, flags, method 0, time, date, CRC, sizes, name length, extra length.
        put(body, {{0x04034b50, 4}, {20, 2}, {0, 2}, {0, 2}, {0, 2}, {0x21, 2}, {crc, 4}, {size, 4}, {size, 4},
                   {length, 2}, {0, 2}});
        body += name + data;
        // The same, after "version made by"; then comment length, disk, attributes and the header's offset.
        put(central, {{0x02014b50, 4}, {20, 2}, {20, 2}, {0, 2}, {0, 2}, {0, 2}, {0x21, 2}, {crc, 4}, {size, 4},
                      {size, 4}, {length, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 4}, {offset, 4}});
        central += name;
    }
    const uint32_t count = uint32_t(files.size());
    put(central, {{0x06054b50, 4}, {0, 2}, {0, 2}, {count, 2}, {count, 2}, {uint32_t(central.size()), 4},
                  {uint32_t(body.size()), 4}, {0, 2}});
    return body + central;
}

// A DAWproject file of four tracks: Drums and Bass ready, Lead Vocal whose
// fader stops at its max, with a pre-fader send to the Reverb whose level the
// rewrite takes back, and Keys with notes, left untouched.
bool writeDawproject(const std::string& dir)
{
    std::vector<std::pair<std::string, std::string>> files;
    const struct { const char* name; int channels; double hz, peakDb; bool noise; } stems[] = {
        {"Drums", 2, 0, -8, true},
        {"Bass", 1, 55, -20, false},
        {"Vocal", 1, 330, -2, false},
        {"Keys", 1, 440, -8, false},
    };
    for (const auto& stem : stems) {
        const std::string path = dir + "/." + stem.name + ".wav";
        if (!writeStem(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, stem.channels, 4, stem.hz, stem.peakDb, stem.noise))
            return false;
        std::ifstream in(path, std::ios::binary);
        files.push_back({std::string("audio/") + stem.name + ".wav",
                         std::string(std::istreambuf_iterator<char>(in), {})});
        std::remove(path.c_str());
    }
    auto track = [](const std::string& id, const std::string& name, const std::string& value, const std::string& sends) {
        return "    <Track contentType=\"audio\" id=\"" + id + "\" name=\"" + name + "\">\n"
               "      <Channel role=\"regular\" destination=\"master\" id=\"c-" + id + "\">\n" + sends +
               "        <Volume max=\"2.000000\" min=\"0.000000\" unit=\"linear\" value=\"" + value +
               "\" id=\"v-" + id + "\"/>\n"
               "      </Channel>\n    </Track>\n";
    };
    auto lane = [](const std::string& id, const std::string& extra) {
        return "      <Lanes track=\"" + id + "\"><Clips><Clip time=\"0\" duration=\"8\"><Audio "
               "sampleRate=\"48000\" duration=\"4\"><File path=\"audio/" + id + ".wav\"/></Audio></Clip>" + extra +
               "</Clips></Lanes>\n";
    };
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Project version=\"1.0\">\n  <Structure>\n" +
        track("Drums", "Drums", "1.000000", "") + track("Bass", "Bass", "0.700000", "") +
        track("Vocal", "Lead Vocal", "0.800000",
              "        <Sends><Send type=\"pre\" destination=\"c-Reverb\"><Volume max=\"1.000000\" unit=\"linear\" "
              "value=\"0.500000\"/></Send></Sends>\n") +
        track("Keys", "Keys", "1.000000", "") +
        "    <Track contentType=\"audio\" id=\"Reverb\" name=\"Reverb\"><Channel role=\"effect\" "
        "destination=\"master\" id=\"c-Reverb\"><Volume unit=\"linear\" value=\"0.5\"/></Channel></Track>\n"
        "    <Track contentType=\"audio\" id=\"Master\" name=\"Master\"><Channel role=\"master\" id=\"master\">"
        "<Volume unit=\"linear\" value=\"1\"/></Channel></Track>\n"
        "  </Structure>\n  <Arrangement>\n    <Lanes timeUnit=\"beats\">\n" +
        lane("Drums", "") + lane("Bass", "") + lane("Vocal", "") +
        lane("Keys", "<Clip time=\"8\" duration=\"4\"><Notes><Note time=\"0\" duration=\"1\" key=\"60\" "
                     "vel=\"0.8\"/></Notes></Clip>") +
        "    </Lanes>\n  </Arrangement>\n</Project>\n";
    files.insert(files.begin(), {"project.xml", xml});
    files.insert(files.begin(), {"metadata.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                 "<MetaData><Title>Session</Title></MetaData>\n"});
    std::ofstream out(dir + "/Session.dawproject", std::ios::binary);
    out << storedZip(files);
    return bool(out);
}


// A Studio One song of six tracks: three ready (one event with its own clip
// gain), one whose fader hits +10 dB, one with volume automation, one whose
// clip has no peak; and an instrument track, which gets no row.
bool writeSong(const std::string& path)
{
    auto track = [](const std::string& name, const std::string& type, const std::string& id, const std::string& body) {
        return "\t\t<MediaTrack name=\"" + name + "\" mediaType=\"" + type + "\">\n"
               "\t\t\t<UID x:id=\"channelID\" uid=\"{C" + id + "}\"/>\n\t\t\t<List x:id=\"Events\">\n" + body +
               "\t\t\t</List>\n\t\t</MediaTrack>\n";
    };
    auto event = [](const std::string& clip, const std::string& inside = "") {
        return inside.empty() ? "\t\t\t\t<AudioEvent clipID=\"{" + clip + "}\" start=\"0\" length=\"16\"/>\n"
                              : "\t\t\t\t<AudioEvent clipID=\"{" + clip + "}\" start=\"0\" length=\"16\">\n\t\t\t\t\t" +
                                    inside + "\n\t\t\t\t</AudioEvent>\n";
    };
    const std::string song =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Song>\n\t<List x:id=\"Tracks\">\n" +
        track("Drums", "Audio", "1", event("DR")) +
        track("Bass", "Audio", "2", event("BA", "<Attributes x:id=\"volumeCurve\" level=\"0.5\"/>")) +
        track("Lead Vocal", "Audio", "3", event("VO")) +
        track("Vocal Double", "Audio", "4",
              event("VO") + "\t\t\t\t<AutomationRegion start=\"0\" length=\"16\">\n"
                            "\t\t\t\t\t<Attributes x:id=\"parameter\" path=\"AudioTrackChannel/volume\"/>\n"
                            "\t\t\t\t\t<Url x:id=\"envelope\" url=\"media:///Envelopes/Vocal Double.envelopex\"/>\n"
                            "\t\t\t\t</AutomationRegion>\n") +
        track("Keys", "Music", "5", "\t\t\t\t<MusicEvent clipID=\"{KE}\" start=\"0\" length=\"16\"/>\n") +
        track("Guitar", "Audio", "6", event("GT")) +
        track("Room", "Audio", "7", event("RM")) + "\t</List>\n</Song>\n";
    auto channel = [](const std::string& id, const std::string& label, const std::string& gain) {
        return "\t\t<AudioTrackChannel label=\"" + label + "\"" + gain + " pan=\"0.5\">\n"
               "\t\t\t<UID x:id=\"uniqueID\" uid=\"{C" + id + "}\"/>\n\t\t</AudioTrackChannel>\n";
    };
    const std::string mixer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AudioMixer>\n" +
                              channel("1", "Drums", " gain=\"1\"") + channel("2", "Bass", " gain=\"0.7\"") +
                              channel("3", "Lead Vocal", " gain=\"2.5\"") + channel("4", "Vocal Double", " gain=\"0.5\"") +
                              channel("6", "Guitar", "") + channel("7", "Room", " gain=\"0.8\"") + "</AudioMixer>\n";
    auto clip = [](const std::string& id, const std::string& peak) {
        return "\t<AudioClip mediaID=\"{" + id + "}\"" + (peak.empty() ? "" : " peak=\"" + peak + "\"") + "/>\n";
    };
    const std::string pool = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaPool>\n" + clip("DR", "0.7079") +
                             clip("BA", "0.9") + clip("VO", "0.7943") + clip("GT", "0.0891") + clip("RM", "") +
                             "</MediaPool>\n";
    std::ofstream out(path, std::ios::binary);
    out << storedZip({{"metainfo.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaInformation/>\n"},
                      {"Song/song.xml", song},
                      {"Devices/audiomixer.xml", mixer},
                      {"Song/mediapool.xml", pool},
                      {"Envelopes/Vocal Double.envelopex", "{\"events[]\":[[0,0.5],[8,1]]}"}});
    return bool(out);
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

// One audio clip of a Live 9 set: its sample named by folder elements from
// the project folder (path type 3), with the path it had on the computer that
// saved it as a hint, and the file's size.
std::string live9Clip(int id, const std::string& folder, const std::string& file, long size, const std::string& gain)
{
    const std::string t = "\t\t\t\t\t\t\t\t\t";
    std::string hint;
    for (const char* dir : {"Users", "someone", "Music", "Old Set Project", "Samples"})
        hint += t + "\t\t\t\t<RelativePathElement Dir=\"" + dir + "\" />\n";
    hint += t + "\t\t\t\t<RelativePathElement Dir=\"" + folder + "\" />\n";
    return t + "<AudioClip Time=\"" + std::to_string(8 * id) + "\">\n" +
           t + "\t<Disabled Value=\"false\" />\n" +
           t + "\t<SampleRef>\n" + t + "\t\t<FileRef>\n" +
           t + "\t\t\t<HasRelativePath Value=\"true\" />\n" +
           t + "\t\t\t<RelativePathType Value=\"3\" />\n" +
           t + "\t\t\t<RelativePath>\n" + t + "\t\t\t\t<RelativePathElement Dir=\"Samples\" />\n" +
           t + "\t\t\t\t<RelativePathElement Dir=\"" + folder + "\" />\n" + t + "\t\t\t</RelativePath>\n" +
           t + "\t\t\t<Name Value=\"" + file + "\" />\n" +
           t + "\t\t\t<Type Value=\"1\" />\n" + t + "\t\t\t<Data />\n" +
           t + "\t\t\t<SearchHint>\n" + t + "\t\t\t\t<PathHint>\n" + hint + t + "\t\t\t\t</PathHint>\n" +
           t + "\t\t\t\t<FileSize Value=\"" + std::to_string(size) + "\" />\n" + t + "\t\t\t</SearchHint>\n" +
           t + "\t\t</FileRef>\n" + t + "\t</SampleRef>\n" +
           t + "\t<SampleVolume Value=\"" + gain + "\" />\n" +
           t + "</AudioClip>\n";
}

// One audio track of a Live 9 set: the mixer volume keeps its value twice,
// in Manual and in the default event of its own automation; `events` are
// further events (automation).
std::string live9Track(int id, const std::string& name, const std::string& volume, const std::string& clips,
                       const std::string& events = "")
{
    const std::string t = "\t\t\t";
    return t + "<AudioTrack Id=\"" + std::to_string(id) + "\">\n" +
           t + "\t<Name>\n" + t + "\t\t<EffectiveName Value=\"" + name + "\" />\n" + t + "\t</Name>\n" +
           t + "\t<DeviceChain>\n" + t + "\t\t<Mixer>\n" +
           t + "\t\t\t<Volume>\n" + t + "\t\t\t\t<LomId Value=\"0\" />\n" +
           t + "\t\t\t\t<ArrangerAutomation>\n" + t + "\t\t\t\t\t<Events>\n" +
           t + "\t\t\t\t\t\t<FloatEvent Time=\"-63072000\" Value=\"" + volume + "\" />\n" + events +
           t + "\t\t\t\t\t</Events>\n" + t + "\t\t\t\t</ArrangerAutomation>\n" +
           t + "\t\t\t\t<Manual Value=\"" + volume + "\" />\n" +
           t + "\t\t\t\t<AutomationTarget Id=\"" + std::to_string(2000 + id) + "\">\n" +
           t + "\t\t\t\t\t<LockEnvelope Value=\"0\" />\n" + t + "\t\t\t\t</AutomationTarget>\n" +
           t + "\t\t\t</Volume>\n" + t + "\t\t</Mixer>\n" +
           t + "\t\t<MainSequencer>\n" + t + "\t\t\t<Sample>\n" + t + "\t\t\t\t<ArrangerAutomation>\n" +
           t + "\t\t\t\t\t<Events>\n" + clips + t + "\t\t\t\t\t</Events>\n" +
           t + "\t\t\t\t</ArrangerAutomation>\n" + t + "\t\t\t</Sample>\n" + t + "\t\t</MainSequencer>\n" +
           t + "\t</DeviceChain>\n" + t + "</AudioTrack>\n";
}

long fileSize(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// A Live 9 set saved on another computer, moved with its project folder:
// Drums plays its sample where the set says; the set says Pad's sample is in
// Samples/Processed, but it was moved to Samples/Imported (found by its name
// and size); Vox has volume automation inside the parameter, as Live 9 keeps it.
bool writeAbleton9(const std::string& dir)
{
    for (const char* sub : {"/Ableton Project Info", "/Samples", "/Samples/Recorded", "/Samples/Imported"})
        ::mkdir((dir + sub).c_str(), 0777);
    const int pcm24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    const std::string drums = dir + "/Samples/Recorded/Drums 1.wav";
    const std::string pad = dir + "/Samples/Imported/Pad Bounce.wav";
    const std::string vox = dir + "/Samples/Recorded/Vox 1.wav";
    if (!writeStem(drums, pcm24, 2, 4, 0, -4, true) || !writeStem(pad, pcm24, 2, 4, 196, -22, false) ||
        !writeStem(vox, pcm24, 1, 4, 392, -6, false))
        return false;
    const std::string set =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Ableton MajorVersion=\"4\" MinorVersion=\"9.5_327\" Creator=\"Ableton Live 9.7.7\">\n"
        "\t<LiveSet>\n\t\t<Tracks>\n" +
        live9Track(8, "Drums", "0.7079457844", live9Clip(0, "Recorded", "Drums 1.wav", fileSize(drums), "1")) +
        live9Track(9, "Pad", "1", live9Clip(0, "Processed", "Pad Bounce.wav", fileSize(pad), "1")) +
        live9Track(10, "Vox", "1", live9Clip(0, "Recorded", "Vox 1.wav", fileSize(vox), "1"),
                   "\t\t\t\t\t\t\t\t\t<FloatEvent Time=\"16\" Value=\"0.5\" />\n") +
        "\t\t</Tracks>\n\t\t<SendsPre />\n\t</LiveSet>\n</Ableton>\n";
    gzFile out = gzopen((dir + "/Old Set.als").c_str(), "wb");
    if (!out)
        return false;
    const bool written = gzwrite(out, set.data(), unsigned(set.size())) == int(set.size());
    return gzclose(out) == Z_OK && written;
}

// An Ardour 8 session, "<dir>/Demo Session.ardour", its audio in
// interchange/<the folder's name>/audiofiles: drums recorded as two mono
// files (one stereo region), a bass played by two regions at different
// gains, a vocal with a pre-fader send to a reverb bus, a guitar with fader
// automation, and a MIDI track.
bool writeArdour(const std::string& dir)
{
    const std::string folder = dir.substr(dir.find_last_of('/') + 1);
    const std::string sounds = dir + "/interchange/" + folder + "/audiofiles";
    ::mkdir((dir + "/interchange").c_str(), 0777);
    ::mkdir((dir + "/interchange/" + folder).c_str(), 0777);
    ::mkdir(sounds.c_str(), 0777);
    const int pcm24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    if (!writeStem(sounds + "/Drums-1%L.wav", pcm24, 1, 4, 0, -4, true) ||
        !writeStem(sounds + "/Drums-1%R.wav", pcm24, 1, 4, 0, -6, true) ||
        !writeStem(sounds + "/Bass-1.wav", pcm24, 1, 4, 55, -14, false) ||
        !writeStem(sounds + "/Vocal-1.wav", pcm24, 1, 4, 330, -3, false) ||
        !writeStem(sounds + "/Guitar-1.wav", pcm24, 1, 4, 196, -9, false))
        return false;
    // Times in superclocks, 282240000 a second: the files are 4 s long.
    const std::string whole = "1128960000", half = "564480000";
    auto source = [](const std::string& id, const std::string& name) {
        return "    <Source name=\"" + name + "\" take-id=\"\" type=\"audio\" flags=\"\" id=\"" + id +
               "\" natural-position=\"a0\" channel=\"0\" origin=\"\"/>\n";
    };
    auto region = [](const std::string& id, const std::string& name, const std::string& start, const std::string& length,
                     const std::string& position, const std::string& scale, const std::vector<std::string>& sources) {
        std::string r = "      <Region name=\"" + name + "\" muted=\"0\" opaque=\"1\" locked=\"0\" whole-file=\"0\" start=\"a" +
                        start + "\" length=\"a" + length + "@a" + position + "\" envelope-active=\"0\" fade-in-active=\"1\" " +
                        "fade-out-active=\"1\" scale-amplitude=\"" + scale + "\" id=\"" + id + "\" type=\"audio\"";
        for (size_t i = 0; i < sources.size(); ++i)
            r += " source-" + std::to_string(i) + "=\"" + sources[i] + "\" master-source-" + std::to_string(i) + "=\"" +
                 sources[i] + "\"";
        return r + " channels=\"" + std::to_string(sources.size()) + "\">\n" +
               "        <Envelope>\n          <AutomationList automation-id=\"envelope\" id=\"" + id +
               "1\" interpolation-style=\"Exponential\" time-domain=\"AudioTime\" state=\"Off\">\n"
               "            <events>a0 1\na" + length + " 1\n</events>\n          </AutomationList>\n        </Envelope>\n"
               "      </Region>\n";
    };
    auto playlist = [](const std::string& id, const std::string& name, const std::string& type, const std::string& regions) {
        return "    <Playlist id=\"" + id + "\" name=\"" + name + "\" type=\"" + type +
               "\" orig-track-id=\"0\" shared-with-ids=\"\" frozen=\"0\" combine-ops=\"0\">\n" + regions + "    </Playlist>\n";
    };
    auto amp = [](const std::string& id, const std::string& value, bool automated) {
        return "      <Processor id=\"" + id + "\" name=\"Amp\" active=\"1\" user-latency=\"0\" type=\"amp\">\n"
               "        <Automation>\n          <AutomationList automation-id=\"gain\" id=\"" + id +
               "1\" interpolation-style=\"Exponential\" time-domain=\"AudioTime\" state=\"" +
               (automated ? "Play\">\n            <events>a0 1\na564480000 0.5\n</events>\n          </AutomationList>\n"
                          : "Off\"/>\n") +
               "        </Automation>\n        <Controllable name=\"gaincontrol\" id=\"" + id + "2\" flags=\"GainLike\" value=\"" +
               value + "\"/>\n      </Processor>\n";
    };
    auto route = [](const std::string& id, const std::string& name, const std::string& kind, const std::string& playlist,
                    const std::string& processors) {
        std::string r = "    <Route version=\"7003\" id=\"" + id + "\" name=\"" + name + "\" default-type=\"" +
                        (kind == "MidiTrack" ? "midi" : "audio") + "\" strict-io=\"1\" active=\"1\" denormal-protection=\"0\" "
                        "meter-point=\"MeterPostFader\" disk-io-point=\"DiskIOPreFader\" meter-type=\"MeterPeak\"";
        if (kind == "AudioTrack")
            r += " audio-playlist=\"" + playlist + "\"";
        else if (kind == "MidiTrack")
            r += " midi-playlist=\"" + playlist + "\"";
        return r + ">\n      <PresentationInfo order=\"0\" flags=\"" + kind + ",OrderSet\" color=\"0\"/>\n" + processors +
               "      <Processor id=\"" + id + "9\" name=\"" + name + "\" active=\"1\" own-input=\"1\" own-output=\"0\" "
               "output=\"" + name + "\" type=\"main-outs\" role=\"Main\"/>\n    </Route>\n";
    };
    const std::string send =
        "      <Processor id=\"350\" name=\"Reverb\" active=\"1\" own-input=\"1\" own-output=\"1\" type=\"intsend\" "
        "role=\"Aux\" bitslot=\"1\" selfdestruct=\"0\" target=\"500\" allow-feedback=\"0\">\n"
        "        <Automation>\n          <AutomationList automation-id=\"send\" id=\"351\" interpolation-style=\"Exponential\" "
        "time-domain=\"AudioTime\" state=\"Off\"/>\n        </Automation>\n"
        "        <Controllable name=\"polarity-invert\" id=\"352\" flags=\"Toggle\" value=\"0\"/>\n"
        "        <Controllable name=\"gaincontrol\" id=\"353\" flags=\"GainLike,InlineControl\" value=\"0.5\"/>\n"
        "      </Processor>\n";
    std::ofstream session(dir + "/Demo Session.ardour", std::ios::binary);
    session << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<Session version=\"7003\" name=\"Demo Session\" sample-rate=\"48000\" id-counter=\"1000\">\n"
               "  <ProgramVersion created-with=\"Ardour 8.6\" modified-with=\"Ardour 8.6\"/>\n"
               "  <Config>\n    <Option name=\"native-file-header-format\" value=\"WAVE\"/>\n  </Config>\n"
               "  <Sources>\n"
            << source("11", "Drums-1%L.wav") << source("12", "Drums-1%R.wav") << source("13", "Bass-1.wav")
            << source("14", "Vocal-1.wav") << source("15", "Guitar-1.wav")
            << "  </Sources>\n  <Regions/>\n  <Routes>\n"
            << route("1", "Master", "MasterOut", "", amp("10", "1", false))
            << route("100", "Drums", "AudioTrack", "101", amp("102", "0.50118720531463623", false))
            << route("200", "Bass", "AudioTrack", "201", amp("202", "0.70794582366943359", false))
            << route("300", "Vocal", "AudioTrack", "301", send + amp("302", "0.50118720531463623", false))
            << route("400", "Guitar", "AudioTrack", "401", amp("402", "1", true))
            << route("500", "Reverb", "AudioBus", "", amp("502", "0.5", false))
            << route("600", "Synth", "MidiTrack", "601", amp("602", "1", false))
            << "  </Routes>\n  <Playlists>\n"
            << playlist("101", "Drums", "audio", region("103", "Drums-1", "0", whole, "0", "1", {"11", "12"}))
            << playlist("201", "Bass", "audio",
                        region("203", "Bass-1.1", "0", half, "0", "0.5", {"13"}) +
                            region("204", "Bass-1.2", half, half, half, "1", {"13"}))
            << playlist("301", "Vocal", "audio", region("303", "Vocal-1", "0", whole, "0", "1", {"14"}))
            << playlist("401", "Guitar", "audio", region("403", "Guitar-1", "0", whole, "0", "1", {"15"}))
            << playlist("601", "Synth", "midi", "")
            << "  </Playlists>\n  <UnusedPlaylists/>\n"
               "  <TempoMap superclocks-per-second=\"282240000\">\n    <Tempos>\n"
               "      <Tempo npm=\"120\" enpm=\"120\" note-type=\"4\" type=\"Constant\" active=\"1\" sclock=\"0\" "
               "quarters=\"0:0\" bbt=\"1|1|0\"/>\n    </Tempos>\n  </TempoMap>\n"
               "</Session>\n";
    return bool(session);
}

} // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: make_demo STEMS_FOLDER [--reaper FOLDER] [--ableton FOLDER] [--ableton9 FOLDER] [--song NAME.song] "
                        "[--dawproject FOLDER] [--ardour FOLDER]\n";
    if (argc < 2 || argc % 2 != 0) {
        std::fputs(usage, stderr);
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
    for (int i = 2; ok && i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string where = argv[i + 1];
        if (option == "--reaper")
            ok = writeReaper(where);
        else if (option == "--ableton")
            ok = writeAbleton(where);
        else if (option == "--ableton9")
            ok = writeAbleton9(where);
        else if (option == "--song")
            ok = writeSong(where);
        else if (option == "--dawproject")
            ok = writeDawproject(where);
        else if (option == "--ardour")
            ok = writeArdour(where);
        else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    return ok ? 0 : 1;
}
