// Audio benchmark driver. Each subcommand is one timed process:
//   stems DIR N SECONDS FORMAT   make N deterministic stereo 48 kHz stems (FORMAT: pcm16, pcm24, float, flac)
//   long PATH SECONDS            make one long stereo 24-bit file
//   measure FILE...              Peaks::measure over the files (the engine)
//   floor FILE...                minimal libsndfile loop: sf_readf_float, 65536 frames, 8 lanes
//   copy SRC DST                 writeGainCopy (the engine)
//   floorcopy SRC DST            minimal libsndfile read-scale-write loop
#include "audio/GainCopy.h"
#include "audio/Peaks.h"
#include "Paths.h"

#include <QFile>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Makes test audio, and runs the engine's peak measurement and gain copy as well as bare
// libsndfile loops for the same two jobs, so that their times can be compared. main picks one mode
// per process: makeFile provides input for later runs, floorMeasure and floorCopy are the bare
// loops, and measure and copy call into trimly. Both measuring modes print one number, the highest
// peak over all their files.
int usage()
{
    std::fputs("usage: audio_bench stems|long|measure|floor|copy|floorcopy ...\n", stderr);
    return 2;
}

// A deterministic mix of tones and noise, different per stem.
void makeFile(const std::string& path, int format, int64_t frames, unsigned seed)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<float> block(65536 * 2);
    // Unsigned arithmetic wraps at 32 bits, so the noise repeats exactly for a given seed. Seed 0
    // starts from state 1.
    uint32_t state = seed * 2654435761u + 1;
    const double freq = 55.0 * (1 + seed % 12);
    for (int64_t at = 0; at < frames; at += 65536) {
        // The last block is cut to what is left: 144000 frames give 65536, 65536 and 12928.
        const int64_t n = std::min<int64_t>(65536, frames - at);
        for (int64_t i = 0; i < n; ++i) {
            state = state * 1664525u + 1013904223u;
            const float noise = float(int32_t(state)) / 2147483648.0f * 0.05f;
            // at + i counts from the start of the file, so the tone runs on without a break across
            // block edges.
            const float tone = 0.4f * float(std::sin(2 * M_PI * freq * double(at + i) / 48000));
            block[size_t(2 * i)] = tone + noise;
            block[size_t(2 * i + 1)] = 0.8f * tone - noise;
        }
        sf_writef_float(f, block.data(), n);
    }
    sf_close(f);
}

int floorMeasure(int argc, char** argv)
{
    float total = 0;
    std::vector<float> buffer;
    for (int a = 2; a < argc; ++a) {
        SF_INFO info{};
        SNDFILE* f = sf_open(argv[a], SFM_READ, &info);
        if (!f)
            return 1;
        buffer.resize(size_t(65536 * info.channels));
        // Eight running maxima that do not depend on each other, which lets a compiler handle
        // eight samples at once. A lane is a position in the buffer, not a channel, so the channel
        // count does not matter.
        float m[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (sf_count_t got; (got = sf_readf_float(f, buffer.data(), 65536)) > 0;) {
            const int64_t n = got * info.channels;
            int64_t i = 0;
            for (; i + 8 <= n; i += 8)
                for (int j = 0; j < 8; ++j) {
                    const float x = std::fabs(buffer[size_t(i + j)]);
                    m[j] = x > m[j] ? x : m[j];
                }
            // Up to seven samples remain when the count is not a multiple of 8. They can share
            // lane 0, because the lanes are merged at the end.
            for (; i < n; ++i)
                m[0] = std::max(m[0], std::fabs(buffer[size_t(i)]));
        }
        sf_close(f);
        total = std::max(total, *std::max_element(m, m + 8));
    }
    std::printf("%g\n", total);
    return 0;
}

int floorCopy(const char* src, const char* dst)
{
    SF_INFO in{};
    SNDFILE* f = sf_open(src, SFM_READ, &in);
    if (!f)
        return 1;
    SF_INFO out{};
    out.samplerate = in.samplerate;
    out.channels = in.channels;
    // Float output whatever the source format, so the scaled samples are not rounded back to
    // integers.
    out.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* g = sf_open(dst, SFM_WRITE, &out);
    if (!g)
        return 1;
    // libsndfile adds a PEAK chunk to float WAVE files by default, and this must be turned off
    // before the first write.
    sf_command(g, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    std::vector<float> buffer(size_t(65536 * in.channels));
    for (sf_count_t got; (got = sf_readf_float(f, buffer.data(), 65536)) > 0;) {
        // The same factor that copy mode hands to writeGainCopy.
        for (int64_t i = 0; i < got * in.channels; ++i)
            buffer[size_t(i)] *= 0.5f;
        sf_writef_float(g, buffer.data(), got);
    }
    sf_close(f);
    sf_close(g);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string mode = argv[1];
    if (mode == "stems" && argc == 6) {
        const std::string dir = argv[2];
        const int n = std::atoi(argv[3]);
        const int64_t frames = int64_t(std::atof(argv[4]) * 48000);
        const std::string kind = argv[5];
        // Any word other than float, flac or pcm16 gives a 24-bit WAVE file.
        const int format = kind == "float" ? SF_FORMAT_WAV | SF_FORMAT_FLOAT
                         : kind == "flac"  ? SF_FORMAT_FLAC | SF_FORMAT_PCM_24
                         : kind == "pcm16" ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                                           : SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        const char* ext = kind == "flac" ? "flac" : "wav";
        for (int i = 0; i < n; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/Stem %02d.%s", i + 1, ext);
            makeFile(dir + name, format, frames, unsigned(i));
        }
        return 0;
    }
    if (mode == "long" && argc == 4) {
        // Seed 7 gives a tone of 55 * 8 = 440 Hz.
        makeFile(argv[2], SF_FORMAT_WAV | SF_FORMAT_PCM_24, int64_t(std::atof(argv[3]) * 48000), 7);
        return 0;
    }
    if (mode == "measure") {
        trimly::Peaks peaks;
        double total = 0;
        for (int a = 2; a < argc; ++a) {
            // An empty result for one file ends the run with status 1, before any number is
            // printed.
            const auto p = peaks.measure(trimly::pathFromBytes(QByteArrayView(argv[a])));
            if (!p)
                return 1;
            total = std::max(total, *p);
        }
        std::printf("%g\n", total);
        return 0;
    }
    if (mode == "floor")
        return floorMeasure(argc, argv);
    if (mode == "copy" && argc == 4) {
        trimly::writeGainCopy(trimly::pathFromBytes(QByteArrayView(argv[2])), trimly::pathFromBytes(QByteArrayView(argv[3])), 0.5);
        return 0;
    }
    if (mode == "floorcopy" && argc == 4)
        return floorCopy(argv[2], argv[3]);
    return usage();
}
