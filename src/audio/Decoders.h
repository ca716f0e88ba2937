// The decoders behind AudioReader::open, tried in this order.
#pragma once

#include "audio/AudioFile.h"

namespace trimly {

std::unique_ptr<AudioReader> openSndfile(const QString& path, QString* error);
std::unique_ptr<AudioReader> openFfmpeg(const QString& path);

// The same over bytes in memory; `name` hints at the format.
std::unique_ptr<AudioReader> openSndfile(const QByteArray& bytes, QString* error);
std::unique_ptr<AudioReader> openFfmpeg(const QByteArray& bytes, const QString& name);

} // namespace trimly
