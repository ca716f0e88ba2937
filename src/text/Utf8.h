// Strict UTF-8 for project text: bad bytes are an error, never replaced, and a
// leading byte-order mark stays in the text as U+FEFF so that rewritten
// documents keep every byte.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace trimly {

std::optional<QString> decodeUtf8(const QByteArray& bytes);

} // namespace trimly
