#include "AppKit.h"

#include "AudioFixtures.h"

#include <sndfile.h>

namespace appkit {

QString stemsFolder(const testkit::Scratch& s, const QString& name, int extra)
{
    const QString dir = s.folder(name);
    auto stem = [&](const QString& file, float peak, int frames) {
        std::vector<float> x(size_t(frames), peak / 3);
        x[10] = peak;
        fixtures::writeSndfile(dir + "/" + file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x);
    };
    stem("Kick.wav", 1.0f, 4800);
    stem("Snare.wav", 0.1f, 4800);
    stem("Room.wav", 0.0f, 4800);
    for (int i = 0; i < extra; ++i)
        stem(QString("Long %1.wav").arg(i + 1), 0.2f, 48000 * 60);
    return dir;
}

trimly::Row row(const QString& name, double k, bool limited, std::optional<QString> skip)
{
    trimly::Row r;
    r.name = name;
    r.k = k;
    r.fresh = 1 / k;
    r.peak = -6;
    r.limited = limited;
    r.skip = std::move(skip);
    return r;
}

} // namespace appkit
