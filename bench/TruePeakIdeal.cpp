// The true peak a perfect meter would read: the band-limited wave through the
// samples, rebuilt sixteen times between samples by a 512-tap windowed sinc,
// each grid maximum refined by a parabola. Too slow for whole files, so it
// works on excerpts: for each file it writes the first SECONDS as a float
// WAVE file into OUT (for ztrimly to measure) and prints "name<TAB>dBTP".
// Only intervals next to a sample within 2 dB of the excerpt's sample peak
// are rebuilt; a wave whose peak lies further above its samples than that
// needs content at half the sample rate.
// With "sines" in place of the files it measures its own tones at 0.25 to
// 0.46 of the sample rate, at phases that keep the samples off the crests.
//   true_peak_ideal OUT SECONDS FILE... | true_peak_ideal OUT SECONDS sines
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int factor = 16, half = 256;

double besselI0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 80; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// kernel[p][i]: the weight of sample n - half + 1 + i at time n + p / factor.
std::vector<std::vector<double>> design()
{
    std::vector<std::vector<double>> kernel(factor, std::vector<double>(2 * half));
    for (int p = 0; p < factor; ++p)
        for (int i = 0; i < 2 * half; ++i) {
            const double tau = double(p) / factor - double(i - half + 1);
            const double r = tau / half;
            const double window = besselI0(12 * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(12);
            kernel[size_t(p)][size_t(i)] = (tau == 0 ? 1 : std::sin(M_PI * tau) / (M_PI * tau)) * window;
        }
    return kernel;
}

// The rebuilt wave at n + p / factor, silence around the excerpt.
double at(const std::vector<double>& x, const std::vector<std::vector<double>>& kernel, int64_t n, int p)
{
    const auto size = int64_t(x.size());
    double s[4] = {0, 0, 0, 0};
    const std::vector<double>& k = kernel[size_t(p)];
    const int64_t first = n - half + 1;
    for (int i = 0; i < 2 * half; ++i) {
        const int64_t j = first + i;
        if (j >= 0 && j < size)
            s[i & 3] += x[size_t(j)] * k[size_t(i)];
    }
    return std::abs(s[0] + s[1] + s[2] + s[3]);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: true_peak_ideal OUT SECONDS FILE...\n", stderr);
        return 2;
    }
    const std::string out = argv[1];
    const double seconds = std::atof(argv[2]);
    const auto kernel = design();
    std::vector<std::string> files(argv + 3, argv + argc);
    if (files.size() == 1 && files[0] == "sines") {
        files.clear();
        const double cycles[] = {0.25, 1.0 / 3, 0.375, 0.4, 20000.0 / 48000, 0.4375, 0.45, 22000.0 / 48000};
        for (const double c : cycles) {
            const int rate = 48000;
            const auto frames = int64_t(seconds * rate);
            std::vector<float> x(size_t(frames) * 2);
            for (int64_t i = 0; i < frames; ++i) {
                const double edge = std::min(1.0, double(std::min(i, frames - 1 - i)) / 2048);
                x[size_t(2 * i)] = x[size_t(2 * i + 1)] =
                    float(0.5 * std::sin(2 * M_PI * c * double(i) + 0.3) * (0.5 - 0.5 * std::cos(M_PI * edge)));
            }
            char name[64];
            std::snprintf(name, sizeof name, "/sine %.4f of the rate.wav", c);
            SF_INFO w{};
            w.samplerate = rate;
            w.channels = 2;
            w.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            std::filesystem::create_directories(out + ".sources");
            const std::string path = out + ".sources" + name;
            SNDFILE* g = sf_open(path.c_str(), SFM_WRITE, &w);
            if (!g || sf_writef_float(g, x.data(), frames) != frames || sf_close(g) != 0) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            files.push_back(path);
        }
    }
    for (const std::string& file : files) {
        SF_INFO info{};
        SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        const auto frames = std::min<int64_t>(info.frames, int64_t(seconds * info.samplerate));
        std::vector<float> all(size_t(frames * info.channels));
        sf_readf_float(f, all.data(), frames);
        sf_close(f);
        std::string name = file;
        name = name.substr(name.find_last_of('/') + 1);
        SF_INFO w = info;
        w.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* g = sf_open((out + "/" + name).c_str(), SFM_WRITE, &w);
        if (!g || sf_writef_float(g, all.data(), frames) != frames || sf_close(g) != 0) {
            std::fprintf(stderr, "cannot write into %s\n", out.c_str());
            return 1;
        }
        double best = 0;
        for (int c = 0; c < info.channels; ++c) {
            std::vector<double> x(static_cast<size_t>(frames));
            double peak = 0;
            for (int64_t n = 0; n < frames; ++n) {
                x[size_t(n)] = all[size_t(n * info.channels + c)];
                peak = std::max(peak, std::abs(x[size_t(n)]));
            }
            const double floor = peak * std::pow(10.0, -2.0 / 20);
            for (int64_t n = 0; n + 1 < frames; ++n) {
                if (std::abs(x[size_t(n)]) < floor && std::abs(x[size_t(n + 1)]) < floor)
                    continue;
                // The grid over [n - 1/16, n + 1 + 1/16], and a parabola at each maximum.
                double grid[factor + 3];
                grid[0] = at(x, kernel, n - 1, factor - 1);
                for (int p = 0; p <= factor; ++p)
                    grid[p + 1] = p == factor ? std::abs(x[size_t(n + 1)]) : at(x, kernel, n, p);
                grid[factor + 2] = at(x, kernel, n + 1, 1);
                for (int i = 1; i <= factor + 1; ++i) {
                    const double l = grid[i - 1], m = grid[i], r = grid[i + 1];
                    const double curve = l - 2 * m + r;
                    best = std::max(best, m >= l && m >= r && curve < 0 ? m - (l - r) * (l - r) / (8 * curve) : m);
                }
            }
        }
        std::printf("%s\t%.3f\n", name.substr(0, name.find_last_of('.')).c_str(), 20 * std::log10(best));
    }
    return 0;
}
