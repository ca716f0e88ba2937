// Strict UTF-8 for project text: bad bytes are an error, never replaced, and a
// leading byte-order mark stays in the text as U+FEFF so that rewritten
// documents keep every byte.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <utility>

namespace trimly {

std::optional<QString> decodeUtf8(const QByteArray& bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF), without decoding them.
bool isUtf8(QByteArrayView bytes);

// The line and column (both from 1, columns in characters) of a byte offset
// in UTF-8 text, as a parser's error is shown.
std::pair<qint64, qint64> lineAndColumn(QByteArrayView bytes, qint64 offset);

// The length of the well-formed UTF-8 sequence at `p` (`left` bytes remain), or 0.
int utf8SequenceAt(const unsigned char* p, qsizetype left);

} // namespace trimly
