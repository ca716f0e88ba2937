// Gzip files as text: an Ableton Live set is one gzip-compressed UTF-8 XML
// document. Reading goes through zlib's gzip reader, writing through the
// shared deflate stream (Deflate.h). The messages name a Live set, the kind
// that keeps its document so.
#pragma once

#include "Engine.h"
#include "files/Place.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace trimly {

// The most a set may hold decompressed, in bytes (256 MiB); one byte more is
// refused. The text is held as UTF-16, twice its UTF-8 bytes: at this limit
// a small file that inflates without end stays within about half a gigabyte.
constexpr qint64 gzipTextLimit = 268435456;

// The decompressed text of a gzip file; a file that is not gzip-compressed is
// read as it is (zlib passes it through). Raises EngineError with "This Live
// set could not be read." when the file cannot be opened or read, is no
// regular file or its text passes gzipTextLimit, and "Bad text encoding" when
// it is not UTF-8. A leading byte-order mark stays in the text.
QString readGzipText(const QString& path);

// A text given as pieces that follow one another.
using Pieces = std::vector<QStringView>;

// Writes the UTF-8 of the text as a new gzip file (zlib's default level),
// complete or not at all: nothing is left behind when it fails. Raises
// "File exists" when the name is taken and "Could not write the new file."
// when the file cannot be made.
void writeGzipText(const Pieces& text, const QString& path);
void writeGzipText(const QString& text, const QString& path);

// The UTF-8 of the text, gzip-compressed in memory.
QByteArray gzipText(const Pieces& text);

// Writes the text as a new copy (writeNewCopy) and returns its path; raises
// the copy's write error, with its name and the reason, when it cannot be
// written, and "Could not write the new file." when the text cannot be
// compressed.
QString writeGzipCopy(const Pieces& text, const NewCopy& copy);

// Test hook: the decompressed size readGzipText accepts (0: gzipTextLimit).
void setGzipTextLimitForTesting(qint64 bytes);

} // namespace trimly
