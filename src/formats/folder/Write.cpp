#include "formats/folder/Folder.h"

#include "files/Copy.h"
#include "files/NewFile.h"
#include "files/Place.h"
#include "files/Read.h"
#include "files/Staging.h"
#include "Paths.h"
#include "audio/GainCopy.h"
#include "text/Numbers.h"

#include <QSet>

#include <atomic>
#include <cmath>

namespace trimly::folder {

namespace {

// A value that shows as zero at two decimals is written as zero: C formats
// would print "-0.00" for a tiny negative one.
QString twoDecimals(const char* format, double value)
{
    return formatFixed(format, std::abs(value) < 0.005 ? 0.0 : value);
}

QString quoted(const QString& text)
{
    QString q = text;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

std::vector<QString> copyNames(const std::vector<Row>& rows)
{
    QSet<QString> used;
    std::vector<QString> files;
    files.reserve(rows.size());
    for (const Row& row : rows) {
        const QString ext = isAdjusted(row) ? QStringLiteral("wav") : extensionOf(row.uid);
        QString file = row.name + QLatin1Char('.') + ext;
        for (int j = 2; used.contains(file.toLower()); ++j)
            file = row.name + QStringLiteral(" (") + QString::number(j) + QStringLiteral(").") + ext;
        used.insert(file.toLower());
        files.push_back(file);
    }
    return files;
}

std::optional<double> listedFader(const QString& folder, size_t row)
{
    for (const char* name : {"Fader List.csv", "Fader Listesi.csv"}) {
        QByteArray bytes;
        try {
            bytes = readWholeFile(folder + QLatin1Char('/') + QString::fromUtf8(name));
        } catch (const EngineError&) {
            continue;
        }
        // Records end at line breaks outside quotes (a name may hold one);
        // after the heading, each is two quoted fields (quotes inside
        // doubled), then change;fader;note.
        const QString text = QString::fromUtf8(bytes);
        size_t record = 0;
        int field = 0;
        bool quoted = false;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const QChar c = i < text.size() ? text[i] : QChar(u'\n');
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            if (quoted || (c != QLatin1Char(';') && c != QLatin1Char('\n')))
                continue;
            if (record == row + 1 && field == 3)
                return parseNumber(text.mid(start, i - start));
            ++field;
            start = i + 1;
            if (c == QLatin1Char('\n')) {
                if (record == row + 1)
                    return std::nullopt;
                ++record;
                field = 0;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

QString write(const Project& project, const std::vector<Row>& rows, const Request& request)
{
    const QString path = project.path;
    const double target = request.target;
    const Context& context = request.context;
    // Built under a hidden name and given its final name only when complete,
    // so a failure never leaves a folder that looks like a finished result.
    // Held here: the project may go while the copy is proven, the new folder not.
    std::shared_ptr<Staging> staging = project.staging;
    if (!staging)
        staging = std::make_shared<Staging>(path, target, context.measure);
    const QString work = staging->folder();
    try {
        QString text = pick(QStringLiteral("Z TRIMLY - FADER LIST\n"
                                           "1. Import every file from this folder into your DAW, all starting at the same point.\n"
                                           "2. Add the value below to each fader (if the fader was at 0, set it to that value).\n"
                                           "Your balance then matches the exported files.\n"
                                           "\n"),
                            QStringLiteral("Z TRIMLY - FADER LİSTESİ\n"
                                           "1. Bu klasördeki tüm dosyaları DAW'ına aynı başlangıç noktasından aktar.\n"
                                           "2. Aşağıdaki değeri her kanalın fader'ına ekle (fader 0'daysa doğrudan bu değere getir).\n"
                                           "Böylece denge, dışa aktardığın dosyalarla aynı kalır.\n"
                                           "\n"));
        // A target other than the sample peak is named, before the empty line.
        if (context.measure != Measure::peak) {
            const QString target_ = formatG(target, 6);
            text.insert(text.size() - 1,
                        context.measure == Measure::loudness
                            ? pick(QStringLiteral("Levels are integrated loudness; target %1 LUFS (true peak at most -1 dBTP).\n").arg(target_),
                                   QStringLiteral("Düzeyler bütünleşik ses yüksekliği; hedef %1 LUFS (true peak en çok -1 dBTP).\n").arg(target_))
                            : pick(QStringLiteral("Levels are true peaks; target %1 dBTP.\n").arg(target_),
                                   QStringLiteral("Düzeyler true peak; hedef %1 dBTP.\n").arg(target_)));
        }
        QString csv = pick(QStringLiteral("Track"), QStringLiteral("Kanal")) + QLatin1Char(';') +
                      pick(QStringLiteral("File"), QStringLiteral("Dosya")) + QStringLiteral(";Clip Gain (dB);") +
                      pick(QStringLiteral("Fader change (dB)"), QStringLiteral("Fader değişimi (dB)")) +
                      QStringLiteral(";Not\n");
        const QString limitNote = pick(QStringLiteral("fader limit"), QStringLiteral("fader sınırı"));
        const QString leftOutNote = pick(QStringLiteral(", not copied into this folder"), QStringLiteral(", bu klasöre kopyalanmadı"));

        // Every row's file name first, in order; the files are then written
        // several at once (a failure stops the write as the first failing
        // row in order would).
        const std::vector<QString> files = copyNames(rows);
        std::vector<QString> decoded;   // where a source decoded once for this apply lies
        for (const Row& row : rows)
            decoded.push_back(isCostlyToDecode(row.uid) ? staging->decoded(row.uid) : QString());
        std::atomic<int> done{0};
        const int total = int(rows.size());
        context.report(Progress::Stage::writing, 0, total);
        runInOrder(context, rows.size(), [&](size_t i) {
            const Row& row = rows[i];
            const QString source = path + QLatin1Char('/') + row.uid;
            const QString destination = work + QLatin1Char('/') + files[i];
            // A source decoded once for this apply is scaled where it lies.
            const bool wasDecoded = !decoded[i].isEmpty() && statusOf(decoded[i]).regular;
            const std::optional<double> scaled = wasDecoded ? staging->scaledBy(row.uid) : std::nullopt;
            if (isAdjusted(row) && wasDecoded && (!scaled || *scaled == row.k)) {
                if (!scaled)
                    scaleFloatWave(decoded[i], row.k, context.cancelled.get());
                moveIntoPlace(decoded[i], destination);
                keepAsPrivateAs(destination, source);
            } else if (isAdjusted(row)) {
                if (wasDecoded)
                    removeItem(decoded[i]);   // scaled by another gain: made again from the source
                writeGainCopy(source, destination, row.k, context.cancelled.get());
                keepAsPrivateAs(destination, source);
            } else {
                if (wasDecoded)
                    removeItem(decoded[i]);
                if (carried(path, row))
                    copyFile(source, destination);
            }
            context.report(Progress::Stage::writing, ++done, total, row.uid);
        });

        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            const QString& file = files[i];
            const double change = isAdjusted(row) ? decibels(row.k) : 0;
            const double fader = change == 0 ? 0.0 : -change;
            QString note = row.skip ? *row.skip : row.limited ? row.note.value_or(limitNote) : QString();
            if (!carried(path, row))
                note += leftOutNote;

            // The lists are UTF-8 text: names that are not are shown readably.
            text += twoDecimals("%+7.2f", fader) + QStringLiteral(" dB   ") + readable(file);
            if (!note.isEmpty())
                text += QStringLiteral("   (") + note + QLatin1Char(')');
            text += QLatin1Char('\n');
            csv += quoted(readable(row.name)) + QLatin1Char(';') + quoted(readable(file)) + QLatin1Char(';') +
                   twoDecimals("%.2f", change) + QLatin1Char(';') +
                   twoDecimals("%+.2f", fader) + QLatin1Char(';') + note + QLatin1Char('\n');
        }
        // The lists name the files: as private as the folder they come from.
        const QString textList = work + QLatin1Char('/') + pick(QStringLiteral("Fader List.txt"), QStringLiteral("Fader Listesi.txt"));
        const QString csvList = work + QLatin1Char('/') + pick(QStringLiteral("Fader List.csv"), QStringLiteral("Fader Listesi.csv"));
        writeNewFile(textList, text.toUtf8());
        writeNewFile(csvList, QByteArray("\xEF\xBB\xBF") + csv.toUtf8());
        keepAsPrivateAs(textList, path);
        keepAsPrivateAs(csvList, path);
        const QString out = placeNewCopy(newCopyFor(request), work);
        staging->placed();
        return out;
    } catch (...) {
        removeItem(work);
        throw;
    }
}

} // namespace trimly::folder
