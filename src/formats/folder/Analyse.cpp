#include "formats/folder/Folder.h"

#include "files/Copy.h"
#include "files/Descriptors.h"
#include "files/NewFile.h"
#include "files/Read.h"
#include "files/Staging.h"
#include "Paths.h"
#include "audio/GainCopy.h"
#include "audio/Peaks.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <unistd.h>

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
    keepAsPrivateAs(where, input);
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

bool carried(const QString& folder, const Row& row)
{
    if (!row.skip)
        return true;
    try {
        ::close(openRegular(folder + QLatin1Char('/') + row.uid, "%1%2", "%1%2"));
        return true;
    } catch (const EngineError&) {
        return false;
    }
}

bool isCostlyToDecode(const QString& name)
{
    const QString ext = extensionOf(name).toLower();
    return ext == QLatin1String("flac") || ext == QLatin1String("mp3") || ext == QLatin1String("m4a");
}

namespace {

// The folder's audio files, in the order a file browser shows them.
std::shared_ptr<Project> readProject(const QString& path)
{
    auto project = std::make_shared<Project>();
    project->path = path;
    project->names = listDirectory(path, isAudioName, trackLimit);
    sortLikeFileBrowser(project->names);
    if (project->names.isEmpty())
        throw EngineError(pick(QStringLiteral("No audio files in this folder."),
                               QStringLiteral("Bu klasörde ses dosyası yok.")));
    return project;
}

// Asks for the level of every file, several measured at once. For an apply,
// costly sources are decoded once into float copies in the new folder, and
// measured there.
void wantFiles(Project& project, Peaks& peaks, double target, double M, const Context& context)
{
    const QString& path = project.path;
    if (context.forApply)
        project.staging = std::make_shared<Staging>(path, target, context.measure);
    const std::shared_ptr<Staging>& staging = project.staging;
    for (const QString& name : project.names) {
        const QString file = path + QLatin1Char('/') + name;
        if (!staging || !isCostlyToDecode(name)) {
            peaks.want(file);
            continue;
        }
        const QString decoded = staging->decoded(name);
        const auto* stop = context.cancelled.get();
        if (context.measure == Measure::peak) {
            // The sample peak is taken from the samples as they are written,
            // and with it the row's gain (decideFile's rule, for this file alone):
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
}

// The row of one file once it is measured.
Row decideFile(const Project& project, const QString& name, const Peaks& peaks, double target, double M)
{
    Row row;
    row.name = name.left(name.size() - extensionOf(name).size() - 1);
    row.uid = name;
    const std::vector<Part> parts{{Peaks::keyFor(project.path + QLatin1Char('/') + name), 1.0}};
    const auto peak = peaks.level(parts);
    if (!peak)
        row.skip = audioMissingMessage();
    else if (*peak <= 0)
        row.skip = silentMessage();
    else
        gainRule(row, *peak, 1, target, M, std::nullopt, std::nullopt, peaks.truePeakCeiling(parts));
    return row;
}

// In the new folder a row's file has a new name (".wav" when adjusted), and
// its fader move is in the list; a file left out of it has none.
Plan::Proof proofOf(const QString& folder, const std::vector<Row>& rows)
{
    QHash<QString, QString> inCopy;
    const std::vector<QString> copies = copyNames(rows);
    for (size_t i = 0; i < rows.size(); ++i)
        inCopy.insert(rows[i].uid, copies[i]);
    Plan::Proof proof;
    proof.uidInCopy = [inCopy, folder](const Row& row) { return carried(folder, row) ? inCopy.value(row.uid) : QString(); };
    proof.listedFader = listedFader;
    return proof;
}

} // namespace

Plan plan(const Request& request)
{
    const std::shared_ptr<Project> project = readProject(request.path);
    const double M = linear(request.folderMaxDb);
    Peaks peaks(request.context);
    wantFiles(*project, peaks, request.target, M, request.context);
    peaks.measureWanted();
    std::vector<Row> rows;
    rows.reserve(size_t(project->names.size()));
    for (const QString& name : project->names)
        rows.push_back(decideFile(*project, name, peaks, request.target, M));
    Plan::Proof proof = proofOf(project->path, rows);
    return planWith(std::move(rows), project, request, write, std::move(proof));
}

} // namespace trimly::folder
