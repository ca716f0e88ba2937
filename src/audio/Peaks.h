// Sample peaks of audio files, or of a time region of one, remembered for the
// rest of one analysis (and, through a PeakMemory, across analyses of files
// that have not changed).
//
// An analysis may ask as it goes (`measure`), or ask for everything first
// (`want`), let `measureWanted` measure the distinct requests on a few
// workers at once, and then read the answers with `measure`, which finds them
// cached. Both give the same answers.
#pragma once

#include "Context.h"
#include "PeakMemory.h"
#include "audio/Loudness.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace trimly {

class AudioReader;

// One region a track plays (its request key, from keyFor or want(key, make))
// and the linear gain it plays at.
struct Part {
    QString key;
    double gain = 1;
};

class Peaks {
public:
    explicit Peaks(Context context = {});

    // The level of `path` in the context's measure, linear: the sample peak
    // (largest |sample|, 1.0 = 0 dBFS; float files may give more), the true
    // peak, or the loudness as an amplitude (10^(LUFS/20)); over [start, start
    // + length) seconds when both are given and the region lies wholly inside
    // the file, else over the whole file. None when the file cannot be opened
    // or read; failures are not cached. Raises Cancelled when the context says stop.
    std::optional<double> measure(const QString& path, std::optional<double> start = std::nullopt,
                                  std::optional<double> length = std::nullopt);

    // The level of a track that plays these parts, linear, in the context's
    // measure: the loudest part times its gain for peaks; for loudness the
    // parts played as one programme. None when a part has no answer.
    std::optional<double> level(const std::vector<Part>& parts) const;

    // For loudness: the largest clip gain that keeps the track's true peak at
    // or below -1 dBTP; none for the other measures or a track without audio.
    std::optional<double> truePeakCeiling(const std::vector<Part>& parts) const;

    // The want calls ask for one measurement each; a key asked again in the
    // same round is the request already made. Past clipLimit distinct ones a
    // round raises tooLargeMessage().

    // Asks for a measurement that measureWanted will make.
    void want(const QString& path, std::optional<double> start = std::nullopt,
              std::optional<double> length = std::nullopt);

    // Asks for the whole-file peak of a file that `make` first produces (an
    // archive entry written out, say; none when it cannot), under `key`.
    // `stamp`, when given, lets the answer be remembered across analyses.
    void want(const QString& key, std::function<std::optional<QString>()> make, std::optional<FileStamp> stamp = {});

    // Asks for a level that `measured` finds by itself (a copy decoded for an
    // apply, say, measured as it is written; none when it cannot), under `key`.
    void wantMeasured(const QString& key, std::function<std::optional<Level>()> measured,
                      std::optional<FileStamp> stamp = {});

    // Asks for the whole-file level of audio that `open` opens (an archive
    // entry read from memory, say; null when it cannot), under `key`.
    // `stamp`, when given, lets the answer be remembered across analyses.
    void wantReader(const QString& key, std::function<std::unique_ptr<AudioReader>()> open,
                    std::optional<FileStamp> stamp = {});

    // The cache key of a request ("path|start|length").
    static QString keyFor(const QString& path, std::optional<double> start = std::nullopt,
                          std::optional<double> length = std::nullopt);

    // The level for a key given to want(key, make) or keyFor, measured or not.
    std::optional<double> answer(const QString& key) const;

    // Measures every request wanted so far that has no answer yet, several
    // files at once; reports progress; raises Cancelled when stopped.
    void measureWanted();

    // Successful answers so far, keyed "path|start|length" (-1 for a missing
    // value, each number in its shortest exact decimal form), or by the key
    // given to want(key, make).
    const QHash<QString, Level>& cache() const { return answers; }

private:
    struct Request {
        QString key;
        QString path;
        std::optional<double> start, length;
        std::function<std::optional<QString>()> make;
        std::function<std::unique_ptr<AudioReader>()> reader;
        std::optional<FileStamp> stamp;
        std::function<std::optional<Level>()> measured;
        // Measured from a file of its own path, several regions a file; else
        // made, opened or measured by the caller: one job each.
        bool byPath() const { return !make && !reader && !measured; }
    };
    // One of `of` parts of a file's whole-file request, read by a worker of its own.
    struct Piece {
        size_t request;
        int k, of;
    };
    // Takes the whole-file requests of long files out of `jobs`, as pieces.
    std::vector<Piece> splitLongFiles(const std::vector<Request>& open, std::vector<std::vector<size_t>>& jobs) const;
    // Whether `key` is new to this round (and within clipLimit).
    bool ask(const QString& key);
    std::optional<Level> recall(Request& request) const;
    void remember(const Request& request, const Level& level);
    double valueOf(const Level& level) const;

    Context context;
    QHash<QString, Level> answers;
    std::vector<Request> wanted;
    QSet<QString> asked;               // the keys of `wanted`
    QHash<QString, int64_t> lengths;   // frames by path: some decoders count them by decoding
};

} // namespace trimly
