#include "FuzzKit.h"

#include "Context.h"
#include "Engine.h"
#include "files/NewFile.h"
#include "files/Read.h"
#include "files/Staging.h"
#include "files/TemporaryFolder.h"
#include "Paths.h"
#include "archive/Zip.h"
#include "audio/AudioFile.h"

#include <QSet>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace fuzzkit {

using namespace trimly;

namespace {

[[noreturn]] void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, qPrintable(detail));
    __builtin_trap();
}

struct Folder {
    TemporaryFolder folder;
    QSet<QString> fixtures;
};

Folder& state()
{
    static const std::unique_ptr<Folder> f = [] {
        auto made = std::make_unique<Folder>();
        writeNewFile(made->folder.path() + QStringLiteral("/a.wav"), wave(0.5f));
        made->fixtures = QSet<QString>{QStringLiteral("a.wav")};
        return made;
    }();
    return *f;
}

void checkRows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        if (row.skip)
            continue;
        const bool usable = std::isfinite(row.k) && row.k > 0 && std::isfinite(row.old) && row.old > 0 &&
                            std::isfinite(row.fresh) && row.fresh > 0 && std::isfinite(row.peak);
        if (!usable)
            fail("eligible row with an unusable gain", row.name);
        // A followed REAPER envelope moves in the fader's place: the fader stays.
        if (row.fresh != row.old / row.k && !(row.followed && row.fresh == row.old))
            fail("new fader is not old / k", row.name);
    }
}

// Names in the scratch folder that a write leaves: outputs and staging.
QStringList leftovers()
{
    QStringList out;
    for (const QString& name : listDirectory(scratch()))
        if (!state().fixtures.contains(name) && (name.contains(QLatin1String(" - Trimly ")) || name.startsWith(QLatin1String(".ztrimly-"))))
            out << name;
    return out;
}

} // namespace

const QString& scratch()
{
    return state().folder.path();
}

QString put(const QString& name, const QByteArray& bytes)
{
    const QString path = scratch() + QLatin1Char('/') + name;
    writeNewFile(path, bytes);
    return path;
}

void clear()
{
    for (const QString& name : listDirectory(scratch()))
        if (!state().fixtures.contains(name))
            removeItem(scratch() + QLatin1Char('/') + name);
}

void planAndWrite(const QString& path)
{
    const QByteArray before = readWholeFile(path);
    const Kind kind = detectKind(path);
    // Inputs of odd length have their volume automation followed.
    Context context;
    if (before.size() % 2)
        context.automation = Automation::follow;
    Plan plan;
    try {
        plan = analyseProject(path, -12, defaultFaderMax, context);
    } catch (const InternalError& e) {
        fail("the analysis failed inside", e.errorDescription());
    } catch (const EngineError&) {
        clear();
        return;
    }
    checkRows(plan.rows);

    QString written;
    try {
        written = plan.write();
    } catch (const InternalError& e) {
        fail("the write failed inside", e.errorDescription());
    } catch (const EngineError&) {
        if (!leftovers().isEmpty())
            fail("a failed write left", leftovers().join(QLatin1Char('|')));
    }
    if (readWholeFile(path) != before)
        fail("the input changed");
    if (!written.isEmpty()) {
        if (parentOf(written) != scratch() || !lastComponent(written).contains(QLatin1String(" - Trimly -12")))
            fail("the copy is not beside the input", written);
        if (leftovers() != QStringList{lastComponent(written)})
            fail("the write left more than its copy", leftovers().join(QLatin1Char('|')));
        if (detectKind(written) != kind)
            fail("the copy is of another kind", written);
        try {
            checkRows(analyseProject(written, -12, defaultFaderMax, context).rows);
        } catch (const EngineError& e) {
            fail("the copy does not read again:", e.errorDescription());
        }
    }
    clear();
}

QByteArray wave(float peak, int frames)
{
    // Made beside the other files and read back: the engine's own writer.
    static int counter = 0;
    TemporaryFolder folder;
    const QString path = folder.path() + QStringLiteral("/w") + QString::number(++counter) + QStringLiteral(".wav");
    QString error;
    auto writer = WaveWriter::create(path, 1000, 1, frames, &error);
    if (!writer)
        fail("cannot write a WAVE fixture", error);
    std::vector<float> samples(size_t(frames), 0.0f);
    if (frames > 0)
        samples[size_t(frames / 2)] = peak;
    if (!writer->write(samples.data(), frames) || !writer->finish())
        fail("cannot write a WAVE fixture", writer->error());
    return readWholeFile(path);
}

std::vector<QByteArray> parts(const char* data, size_t size)
{
    std::vector<QByteArray> out;
    const char* end = data + size;
    for (const char* p = data;;) {
        const char* nul = static_cast<const char*>(std::memchr(p, 0, size_t(end - p)));
        out.emplace_back(p, qsizetype((nul ? nul : end) - p));
        if (!nul)
            return out;
        p = nul + 1;
    }
}

QByteArray zipOf(const std::vector<std::pair<QString, QByteArray>>& entries)
{
    ZipAdditions additions(entries.begin(), entries.end());
    try {
        return Zip{}.build({}, additions);
    } catch (const EngineError&) {   // beyond the format's limits: an empty file instead
        return {};
    }
}

} // namespace fuzzkit
