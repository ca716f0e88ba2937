#include "formats/folder/Folder.h"

#include "Files.h"
#include "Paths.h"
#include "audio/GainCopy.h"
#include "audio/Peaks.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace trimly::folder {

bool isAudioName(const QString& name)
{
    static const QStringList accepted = {"wav", "wave", "aif", "aiff", "aifc", "flac", "caf", "mp3", "m4a"};
    return !name.startsWith(QLatin1Char('.')) && accepted.contains(extensionOf(name).toLower());
}

void sortLikeFileBrowser(QStringList& names)
{
    // Qt's collator ignores numeric mode under the C locale.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
}

Staging::Staging(const QString& input, double target, Measure measure)
    : where(temporaryNameFor(outputPath(input, target, measure)))
{
    makeDirectory(where, outputPath(input, target, measure));
}

Staging::~Staging()
{
    if (!keep)
        removeItem(where);
}

QString Staging::decoded(const QString& name)
{
    // Hidden, so distinct from every row's file name (those never start with ".").
    const auto it = numbers.constFind(name);
    const int n = it != numbers.constEnd() ? *it : *numbers.insert(name, int(numbers.size()));
    return where + QStringLiteral("/.decoded-") + QString::number(n) + QStringLiteral(".wav");
}

void Staging::scaled(const QString& name, double k)
{
    const std::lock_guard<std::mutex> guard(lock);
    gains.insert(name, k);
}

std::optional<double> Staging::scaledBy(const QString& name) const
{
    const std::lock_guard<std::mutex> guard(lock);
    const auto it = gains.constFind(name);
    return it == gains.constEnd() ? std::nullopt : std::optional<double>(*it);
}

bool isCostlyToDecode(const QString& name)
{
    const QString ext = extensionOf(name).toLower();
    return ext == QLatin1String("flac") || ext == QLatin1String("mp3") || ext == QLatin1String("m4a");
}

Plan folderPlan(const QString& path, double target, double folderMaxDb, const Context& context)
{
    QStringList names = listDirectory(path);
    names.removeIf([](const QString& name) { return !isAudioName(name); });
    sortLikeFileBrowser(names);
    if (names.isEmpty())
        throw EngineError(pick(QStringLiteral("No audio files in this folder."),
                               QStringLiteral("Bu klasörde ses dosyası yok.")));

    // Every file measured first, several at once; then the rows in order. For
    // an apply, costly sources are decoded once into float copies in the new
    // folder, and measured there.
    std::shared_ptr<Staging> staging = context.forApply ? std::make_shared<Staging>(path, target, context.measure) : nullptr;
    Peaks peaks(context);
    const double M = linear(folderMaxDb);
    for (const QString& name : names) {
        const QString file = path + QLatin1Char('/') + name;
        if (!staging || !isCostlyToDecode(name)) {
            peaks.want(file);
            continue;
        }
        const QString decoded = staging->decoded(name);
        const auto* stop = context.cancelled.get();
        if (context.measure == Measure::peak) {
            // The sample peak is taken from the samples as they are written,
            // and with it the row's gain (the rule below, for this file alone):
            // the copy is scaled and flushed while other files decode.
            peaks.wantMeasured(Peaks::keyFor(file),
                               [file, name, decoded, stop, staging, target, M]() -> std::optional<Level> {
                                   Level level;
                                   float peak = 0;
                                   try {
                                       writeGainCopy(file, decoded, 1.0, stop, false, &peak);
                                   } catch (const EngineError&) {
                                       return std::nullopt;
                                   }
                                   level.peak = peak;
                                   if (peak > 0) {
                                       Row row;
                                       gainRule(row, peak, 1, target, M);
                                       if (isAdjusted(row)) {
                                           try {
                                               scaleFloatWave(decoded, row.k, stop);
                                               staging->scaled(name, row.k);
                                           } catch (const EngineError&) {
                                               // Half scaled: the write makes it again from the source.
                                               removeItem(decoded);
                                           }
                                       }
                                   }
                                   return level;
                               },
                               FileStamp::of(file));
            continue;
        }
        peaks.want(Peaks::keyFor(file),
                   [file, decoded, stop]() -> std::optional<QString> {
                       try {
                           writeGainCopy(file, decoded, 1.0, stop, false);
                       } catch (const EngineError&) {
                           return std::nullopt;   // unreadable: the row says so, and the write copies it
                       }
                       return decoded;
                   },
                   FileStamp::of(file));
    }
    peaks.measureWanted();
    std::vector<Row> rows;
    rows.reserve(size_t(names.size()));
    for (const QString& name : names) {
        Row row;
        row.name = name.left(name.size() - extensionOf(name).size() - 1);
        row.uid = name;
        const std::vector<Part> parts{{Peaks::keyFor(path + QLatin1Char('/') + name), 1.0}};
        const auto peak = peaks.level(parts);
        if (!peak)
            row.skip = audioMissingMessage();
        else if (*peak <= 0)
            row.skip = silentMessage();
        else
            gainRule(row, *peak, 1, target, M, std::nullopt, std::nullopt, peaks.truePeakCeiling(parts));
        rows.push_back(std::move(row));
    }
    Plan plan{rows, [path, target, rows, context, staging] { return folderWrite(path, target, rows, context, staging); }};
    // In the new folder a row's file has a new name (".wav" when adjusted),
    // and its fader move is in the list.
    QHash<QString, QString> inCopy;
    const std::vector<QString> copies = copyNames(rows);
    for (size_t i = 0; i < rows.size(); ++i)
        inCopy.insert(rows[i].uid, copies[i]);
    plan.uidInCopy = [inCopy](const Row& row) { return inCopy.value(row.uid); };
    plan.listedFader = listedFader;
    return plan;
}

} // namespace trimly::folder
