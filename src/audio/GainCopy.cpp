#include "audio/GainCopy.h"
#include "audio/AudioFile.h"
#include "Context.h"
#include "Engine.h"
#include "Paths.h"

#include <unistd.h>

#include <vector>

namespace trimly {

namespace {

[[noreturn]] void cannotRead(const QString& path, const QString& why)
{
    const QString name = readable(lastComponent(path));
    QString en = QStringLiteral("Cannot read the audio file “%1”.").arg(name);
    QString tr = QStringLiteral("“%1” ses dosyası okunamıyor.").arg(name);
    if (!why.isEmpty()) {
        en += QLatin1Char(' ') + why;
        tr += QLatin1Char(' ') + why;
    }
    throw EngineError(pick(en, tr));
}

[[noreturn]] void cannotWrite(const QString& path, const QString& why)
{
    const QString name = readable(lastComponent(path));
    throw EngineError(pick(QStringLiteral("Cannot write the audio file “%1”: %2").arg(name, why),
                           QStringLiteral("“%1” ses dosyası yazılamıyor: %2").arg(name, why)));
}

} // namespace

void writeGainCopy(const QString& source, const QString& destination, double gain, const std::atomic<bool>* stop,
                   bool durable)
{
    QString why;
    auto reader = AudioReader::open(source, &why);
    if (!reader)
        cannotRead(source, why);

    const int channels = reader->channels();
    // The copy reads to the end of the source; the length only chooses the container.
    auto writer = WaveWriter::create(destination, reader->sampleRate(), channels, reader->framesAtMost(), &why);
    if (!writer)
        cannotWrite(destination, why);

    // From here on a failure removes the half-written destination.
    auto fail = [&](auto raise) {
        writer.reset();
        ::unlink(pathBytes(destination).constData());
        raise();
    };
    std::vector<float> buffer;
    try {
        buffer.resize(size_t(audioBlockFrames) * size_t(channels));
    } catch (const std::bad_alloc&) {
        fail([] { throw EngineError(QStringLiteral("Audio buffer")); });
    }
    if (!reader->seek(0))
        fail([&] { cannotRead(source, {}); });

    const float k = float(gain);
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            fail([] { throw Cancelled(); });
        const int64_t got = reader->read(buffer.data(), audioBlockFrames);
        if (got < 0)
            fail([&] { cannotRead(source, {}); });
        if (got == 0)
            break;
        float* x = buffer.data();
        const int64_t n = got * channels;
        for (int64_t i = 0; i < n; ++i)
            x[i] *= k;
        if (!writer->write(x, got))
            fail([&, message = writer->error()] { cannotWrite(destination, message); });
    }
    if (!writer->finish(durable))
        fail([&, message = writer->error()] { cannotWrite(destination, message); });
}

} // namespace trimly
