// The floors the engine's audio work is measured against: what the plainest
// program on libsndfile alone takes for the same files. One process works
// through its files one after the other.
//   sndfile_floor read FILE...          decode every file to float, 65536 frames a block, and keep the
//                                       largest magnitude in 8 lanes (the minimal peak loop)
//   sndfile_floor copy DIR FILE...      read, scale by one half and write each file as 32-bit float
//                                       WAVE into DIR (the minimal read-scale-write loop)
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fputs("usage: sndfile_floor read FILE... | copy DIR FILE...\n", stderr);
    return 2;
}

SNDFILE* openRead(const char* path, SF_INFO& info)
{
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (!f)
        std::fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(nullptr));
    return f;
}

int read(int count, char** files)
{
    float total = 0;
    std::vector<float> buffer;
    for (int a = 0; a < count; ++a) {
        SF_INFO info{};
        SNDFILE* f = openRead(files[a], info);
        if (!f)
            return 1;
        buffer.resize(size_t(65536 * info.channels));
        float m[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (sf_count_t got; (got = sf_readf_float(f, buffer.data(), 65536)) > 0;) {
            const int64_t n = got * info.channels;
            int64_t i = 0;
            for (; i + 8 <= n; i += 8)
                for (int j = 0; j < 8; ++j) {
                    const float x = std::fabs(buffer[size_t(i + j)]);
                    m[j] = x > m[j] ? x : m[j];
                }
            for (; i < n; ++i)
                m[0] = std::max(m[0], std::fabs(buffer[size_t(i)]));
        }
        sf_close(f);
        total = std::max(total, *std::max_element(m, m + 8));
    }
    std::printf("%g\n", total);
    return 0;
}

int copy(const std::string& dir, int count, char** files)
{
    std::vector<float> buffer;
    for (int a = 0; a < count; ++a) {
        SF_INFO in{};
        SNDFILE* f = openRead(files[a], in);
        if (!f)
            return 1;
        const char* slash = std::strrchr(files[a], '/');
        const std::string out = dir + "/" + (slash ? slash + 1 : files[a]) + ".wav";
        SF_INFO info{};
        info.samplerate = in.samplerate;
        info.channels = in.channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* g = sf_open(out.c_str(), SFM_WRITE, &info);
        if (!g) {
            std::fprintf(stderr, "cannot write %s: %s\n", out.c_str(), sf_strerror(nullptr));
            return 1;
        }
        sf_command(g, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        buffer.resize(size_t(65536 * in.channels));
        for (sf_count_t got; (got = sf_readf_float(f, buffer.data(), 65536)) > 0;) {
            for (int64_t i = 0; i < got * in.channels; ++i)
                buffer[size_t(i)] *= 0.5f;
            sf_writef_float(g, buffer.data(), got);
        }
        sf_close(f);
        if (sf_close(g) != 0)
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string mode = argv[1];
    if (mode == "read")
        return read(argc - 2, argv + 2);
    if (mode == "copy" && argc >= 4)
        return copy(argv[2], argc - 3, argv + 3);
    return usage();
}
