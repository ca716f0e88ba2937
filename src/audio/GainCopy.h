// Bakes a clip-gain change into a new audio file.
#pragma once

#include <QString>

#include <atomic>

namespace trimly {

// Decodes `source`, multiplies every sample by `gain` (linear, applied as a
// 32-bit float) and writes a new 32-bit float little-endian interleaved WAVE
// file at `destination` with the source's rate and channels. No clipping:
// values above full scale stay. Creates the destination only after the source
// opened, never replaces an existing file, and removes what it wrote when it
// fails. Raises EngineError.
// A true `stop` ends the copy at the next block with Cancelled, removing what
// was written. `durable` copies are flushed to the disk before they close
// (working copies that are read back at once need not be). `peak`, when
// given, receives the largest |x| of the samples written (a NaN never counts):
// what a peak measurement of the copy would read.
void writeGainCopy(const QString& source, const QString& destination, double gain,
                   const std::atomic<bool>* stop = nullptr, bool durable = true, float* peak = nullptr);

// Multiplies every sample of a 32-bit float WAVE (or RF64) file that
// writeGainCopy made, in place, by `gain` as a 32-bit float, and flushes it to
// the disk: the same bytes as a writeGainCopy with that gain would give.
// Raises EngineError.
void scaleFloatWave(const QString& path, double gain, const std::atomic<bool>* stop = nullptr);

} // namespace trimly
