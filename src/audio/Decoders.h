// The decoders behind AudioReader::open, tried in this order.
#pragma once

#include "audio/AudioFile.h"
#include "files/Source.h"

namespace trimly {

std::unique_ptr<AudioReader> openSndfile(const QString& path, QString* error);
std::unique_ptr<AudioReader> openFfmpeg(const QString& path);

// The same over bytes read where they lie; `name` hints at the format.
std::unique_ptr<AudioReader> openSndfile(std::shared_ptr<ByteSource> source, QString* error);
std::unique_ptr<AudioReader> openFfmpeg(std::shared_ptr<ByteSource> source, const QString& name);

} // namespace trimly
