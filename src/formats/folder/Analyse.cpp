#include "formats/folder/Folder.h"

#include "Files.h"
#include "Paths.h"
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

Plan folderPlan(const QString& path, double target, double folderMaxDb, const Context& context)
{
    QStringList names = listDirectory(path);
    names.removeIf([](const QString& name) { return !isAudioName(name); });
    sortLikeFileBrowser(names);
    if (names.isEmpty())
        throw EngineError(pick(QStringLiteral("No audio files in this folder."),
                               QStringLiteral("Bu klasörde ses dosyası yok.")));

    // Every file measured first, several at once; then the rows in order.
    Peaks peaks(context);
    for (const QString& name : names)
        peaks.want(path + QLatin1Char('/') + name);
    peaks.measureWanted();
    const double M = linear(folderMaxDb);
    std::vector<Row> rows;
    rows.reserve(size_t(names.size()));
    for (const QString& name : names) {
        Row row;
        row.name = name.left(name.size() - extensionOf(name).size() - 1);
        row.uid = name;
        const auto peak = peaks.measure(path + QLatin1Char('/') + name);
        if (!peak)
            row.skip = audioMissingMessage();
        else if (*peak <= 0)
            row.skip = silentMessage();
        else
            gainRule(row, *peak, 1, target, M);
        rows.push_back(std::move(row));
    }
    return {rows, [path, target, rows, context] { return folderWrite(path, target, rows, context); }};
}

} // namespace trimly::folder
