// The decoders behind AudioReader::open, tried in this order.
#pragma once

#include "audio/AudioFile.h"

namespace trimly {

std::unique_ptr<AudioReader> openSndfile(const QString& path, QString* error);
std::unique_ptr<AudioReader> openFfmpeg(const QString& path);

} // namespace trimly
