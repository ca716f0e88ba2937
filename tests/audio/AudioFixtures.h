// Audio files made in the tests with the libraries themselves.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace fixtures {

// Writes interleaved float samples with libsndfile in `format` (SF_FORMAT_*),
// without clipping. Integer formats scale by 2^(bits-1), so values k/2^(bits-1)
// come back exactly.
void writeSndfile(const QString& path, int format, int rate, int channels, const std::vector<float>& samples);

// Writes 32-bit integer samples (full scale 2^31) into an integer format;
// libsndfile keeps the top bits, so INT32_MIN stays the most negative value.
void writeInts(const QString& path, int format, int rate, int channels, const std::vector<int32_t>& samples);

// Encodes with FFmpeg's own encoders: codec "aac" in an "ipod" (M4A)
// container, or "wavpack" in "wv". The M4A edit list counts in samples, so it
// declares the length exactly.
void encodeFfmpeg(const QString& path, const char* codec, const char* container, int rate, int channels,
                  const std::vector<float>& samples);

// Reads a whole file back with libsndfile as floats; `format` receives SF_INFO.format.
std::vector<float> readSndfile(const QString& path, int* rate = nullptr, int* channels = nullptr, int* format = nullptr);

// A sine of `frames` frames at `amplitude` on every channel.
std::vector<float> sine(int64_t frames, int channels, float amplitude, double cyclesPerFrame = 0.01);

// Decaying notes of changing pitch and level, each channel its own: no two
// stretches alike, so a read that starts at the wrong frame or with a decoder
// not yet run in gives other samples and another peak.
std::vector<float> notes(int64_t frames, int channels, int rate);

} // namespace fixtures
