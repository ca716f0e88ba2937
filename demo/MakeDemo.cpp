// Makes the demo material in a folder: a folder of stems at different levels,
// one silent and one above full scale.
//   make_demo FOLDER
#include <sndfile.h>

#include <cmath>
#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_demo FOLDER\n", stderr);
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
    return ok ? 0 : 1;
}
