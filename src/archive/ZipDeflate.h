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
// the end of `out` (with the ZIP64 extra field when the sizes need it), and
// sets the method, CRC and sizes of `e`.
void writeContents(NewFile& out, ZipEntry& e, const QByteArray& d, Deflate& deflater);

// The same for contents that come block by block, deflated as writeContents
// deflates contents in memory: the same bytes for the same contents.
void writeStreamed(NewFile& out, ZipEntry& e, const ZipStreamed& streamed, Deflate& deflater);

} // namespace zip
} // namespace trimly
