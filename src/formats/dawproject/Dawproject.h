// DAWproject files (.dawproject): a ZIP archive holding project.xml and,
// usually, the project's audio. The analysis measures the embedded audio each
// track plays; the rewrite bakes the clip gain into new audio entries, points
// the track's clips at them and compensates the fader and the pre-fader sends.
// https://github.com/bitwig/dawproject
#pragma once

#include "Context.h"
#include "Engine.h"
#include "Kinds.h"
#include "audio/Peaks.h"
#include "archive/Zip.h"
#include "formats/dawproject/Xml.h"

#include <QHash>
#include <QSet>

#include <optional>
#include <vector>

namespace trimly::dawproject {

// The fader maximum, linear, of a volume without a readable "max" (+6 dB), and
// the least a stated "max" counts as (0 dB).
constexpr double unstatedVolumeMax = 2;
constexpr double lowestVolumeMax = 1;

// The most project.xml may declare, inflated, in bytes (128 MiB). The reader
// holds the document twice (as read and as the parser decoded it), so a
// larger one is refused before it is inflated: a small archive cannot make
// gigabytes of text. Its markup is bounded as well (Xml.h, markupBudget). The
// write holds the copy it makes to the same limit, so that the copy reads back.
constexpr qint64 documentLimit = qint64(128) << 20;

// What the analysis found that the write needs. Elements are numbers in `xml`.
struct Project {
    QString path;
    Zip zip;
    Xml xml;
    QHash<QString, std::vector<int>> audio;      // track id to its "Audio" elements, in document order
    QHash<QString, int> volumes;                 // track id to its channel's "Volume", for planned tracks
    QHash<QString, std::vector<int>> preSends;   // track id to the "Volume" of each pre-fader send
    // Track id to the "RealPoint" elements of its followed volume automation,
    // each with whether its "Points" are in decibels (else linear).
    QHash<QString, std::vector<std::pair<int, bool>>> points;
};

// A decibel point at or below this is fully down, and stays there.
constexpr double pointDownDb = -144;

// Archive entries to be measured, each once per analysis, read where they
// lie in the archive file as the decoder asks (a deflated one inflated as it
// is read), never held whole.
class Extraction {
public:
    Extraction(const Zip& zip, const QString& archive);

    // Asks `peaks` for the peak of the entry `name`, under the key `keyOf(name)`;
    // the entry is opened by a measuring worker. `stamp` is the archive's:
    // an unchanged archive's peaks may be remembered from an earlier analysis.
    void want(const QString& name, Peaks& peaks, const std::optional<FileStamp>& stamp);
    QString keyOf(const QString& name) const;

private:
    const Zip& zip;
    QString archive;
    QSet<QString> asked;
};

// Reads the archive and plans every track that plays audio, for the target
// in dB. Raises when the archive or its project.xml cannot be read (and
// tooLargeMessage() when project.xml declares more than documentLimit or its
// markup passes markupBudget), when the document is no DAWproject.
Plan plan(const Request& request);

// Writes the adjusted copy beside the input and returns its path. Works on a
// copy of the document, so the project stays as the analysis left it. Raises
// tooLargeMessage(), before anything is written, when the edited document
// has grown past documentLimit.
QString write(const Project& project, const std::vector<Row>& rows, const Request& request);

// "audio/trimly-<n>-<stem>.wav": the n-th new audio entry, made from the
// archive name `old` (its last component without the extension).
QString newEntryName(int n, const QString& old);

} // namespace trimly::dawproject
