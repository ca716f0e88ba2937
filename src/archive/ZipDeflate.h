// The contents of new ZIP entries, deflated as they are written: held
// contents compressed whole, and contents made block by block streamed, as
// stored blocks when deflate would barely shrink them. Used by the writer.
#pragma once

#include "archive/Zip.h"

#include <QByteArray>

namespace trimly {

class Deflate;
class NewFile;

namespace zip {

// Writes the contents `d` of `e`, deflated whole, after its local header at
// the end of `out`, and sets the method, CRC and sizes of `e`. Raises
// tooLarge() when the archive would pass `limit` with the `centralSize`
// bytes of central directory still to come.
void writeContents(NewFile& out, ZipEntry& e, const QByteArray& d, Deflate& deflater, qint64 centralSize, qint64 limit);

// The same for contents that come block by block, deflated as writeContents
// deflates contents in memory: the same bytes for the same contents.
void writeStreamed(NewFile& out, ZipEntry& e, const ZipStreamed& streamed, Deflate& deflater, qint64 centralSize,
                   qint64 limit);

} // namespace zip
} // namespace trimly
