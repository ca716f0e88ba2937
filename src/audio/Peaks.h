// Sample peaks of audio files, or of a time region of one, remembered for the
// rest of one analysis.
#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace trimly {

class Peaks {
public:
    // The linear peak (largest |sample|, 1.0 = 0 dBFS; float files may give
    // more) of `path`, over [start, start + length) seconds when both are given
    // and the region lies wholly inside the file, else over the whole file.
    // None when the file cannot be opened or read; failures are not cached.
    std::optional<double> measure(const QString& path, std::optional<double> start = std::nullopt,
                                  std::optional<double> length = std::nullopt);

    // Successful answers so far, keyed "path|start|length" (-1 for a missing
    // value, each number in its shortest exact decimal form).
    const QHash<QString, double>& cache() const { return answers; }

private:
    QHash<QString, double> answers;
    // Lengths in frames, by path: some decoders count them by decoding the
    // whole file, and many regions of one file are usual.
    QHash<QString, int64_t> lengths;
};

} // namespace trimly
