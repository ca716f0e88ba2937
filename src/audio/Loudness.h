// True peak and loudness of audio (ITU-R BS.1770-4, EBU R 128): K-weighted
// 400 ms blocks, and the peak of the band-limited wave found by oversampling,
// measured as the samples are read; the gating is done over the blocks so
// that the regions of one track, each at its own gain, count as one
// programme.
#pragma once

#include "audio/AudioFile.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace trimly {

// What one region of a file gives.
struct Level {
    double peak = 0;       // sample peak, linear
    double truePeak = 0;   // true peak, linear (measured for true peak and loudness)
    // Loudness: the mean-square energy (K-weighted, channels summed) of every
    // 400 ms block, one every 100 ms; empty for a region under 400 ms.
    std::shared_ptr<const std::vector<double>> blocks;
};

// Reads `count` frames from `first` and measures them: the sample and true
// peak, and with `loudness` the blocks. None on a read failure or a stop.
std::optional<Level> measureLevel(AudioReader& reader, int64_t first, int64_t count, bool loudness);

// The integrated loudness (LUFS) of regions played one after the other, each
// at a linear gain, gated as one programme (absolute -70 LUFS, relative
// -10 LU); minus infinity when nothing passes the gates.
double integratedLoudness(const std::vector<std::pair<const std::vector<double>*, double>>& parts);

} // namespace trimly
