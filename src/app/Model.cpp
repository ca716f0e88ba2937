#include "app/Model.h"
#include "Paths.h"
#include "Verify.h"
#include "PeakMemory.h"
#include "cli/Report.h"
#include "text/Numbers.h"
#include "files/NewFile.h"
#include "app/OpenPanel.h"

#include <QJsonDocument>

#include <mutex>

#include <QPointer>
#include <QtConcurrent/QtConcurrent>

namespace trimly {

bool matches(Filter filter, const Row& row)
{
    switch (filter) {
    case Filter::all: return true;
    case Filter::ready: return !row.skip && !row.limited;
    case Filter::limit: return row.limited;
    case Filter::skipped: return row.skip.has_value();
    }
    return false;
}

std::array<int, 3> targetsFor(Measure measure)
{
    if (measure == Measure::loudness)
        return {-23, -20, -18};
    return {-18, -12, -6};
}

namespace {

// A job's failure: its message, and whether it was the user's stop.
struct Failure {
    QString message;
    bool cancelled = false;
};

Failure failureOf(const EngineError& e)
{
    return {e.errorDescription(), dynamic_cast<const Cancelled*>(&e) != nullptr};
}

// Runs `work` on the shared thread pool and hands its result to `done` on
// the model's (UI) thread, unless the model is gone by then.
template <typename Work, typename Done>
void inBackground(Model* model, Work work, Done done)
{
    QPointer<Model> guard(model);
    (void)QtConcurrent::run([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        if (!guard)
            return;
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, done = std::move(done), result = std::move(result)]() mutable {
                if (guard)
                    done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace

Model::Model(QObject* parent) : QObject(parent), chooser(runOpenPanel) {}

void Model::choose(Choice what)
{
    if (!chooser)
        return;
    if (const auto chosen = chooser(what))
        load(*chosen);
}

void Model::load(const QString& newPath)
{
    if (busy)
        return;
    try {
        kindNow = detectKind(newPath);
    } catch (const EngineError& e) {
        // Named, since a drop or a desktop's hand-over does not show the name.
        error = readable(lastComponent(cleanPath(newPath))) + QStringLiteral(": ") + e.errorDescription();
        output.reset();
        emit changed();
        return;
    }
    const QString chosen = cleanPath(newPath);
    if (remembers)
        rememberRecent(chosen);
    if (chosen != path)
        memory.reset();
    path = chosen;
    rows.clear();
    replaced.reset();
    output.reset();
    filter = Filter::all;
    analyse();
    emit changed();
}

// The latest progress of one job, handed from its workers to the UI thread
// at most once per turn of the event loop.
struct Model::Pending {
    std::mutex lock;
    Progress latest;
    bool posted = false;
};

Model::Job Model::begin(bool write)
{
    // The values a job uses are copies: later changes do not reach it.
    if (!memory)
        memory = std::make_shared<PeakMemory>();
    stop = std::make_shared<std::atomic<bool>>(false);
    pending = std::make_shared<Pending>();
    Context context;
    context.cancelled = stop;
    context.memory = memory;
    context.measure = measure;
    if (const auto out = leftOut.find(*path); out != leftOut.end() && !out->second.isEmpty())
        context.untouched = std::make_shared<const QSet<QString>>(out->second);
    context.automation = automation;
    QPointer<Model> guard(this);
    context.progress = [guard, pending = pending](const Progress& p) {
        std::lock_guard<std::mutex> hold(pending->lock);
        pending->latest = p;
        if (pending->posted)
            return;
        pending->posted = true;
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, pending] {
                if (!guard || guard->pending != pending)
                    return;   // a report of a job that has ended
                Progress now;
                {
                    std::lock_guard<std::mutex> hold(pending->lock);
                    now = pending->latest;
                    pending->posted = false;
                }
                guard->reportProgress(now);
            },
            Qt::QueuedConnection);
    };
    busy = true;
    applying = write;
    progress.reset();
    error.reset();
    stopped = false;
    output.reset();
    verified = false;
    emit changed();
    return {*path, target, double(folderMax), std::move(context)};
}

void Model::reportProgress(const Progress& p)
{
    progress = p;
    emit progressed();
}

void Model::cancel()
{
    if (busy && stop)
        stop->store(true);
}

void Model::analyse()
{
    if (!path)
        return;
    auto job = begin(false);
    const Measure reading = measure;
    const double aim = target;
    const Automation asked = automation;
    struct Result {
        std::vector<Row> rows;
        std::optional<Failure> error;
    };
    inBackground(
        this,
        [job = std::move(job)]() -> Result {
            try {
                return {analyseProject(job.path, job.target, job.folderMax, job.context).rows, std::nullopt};
            } catch (const EngineError& e) {
                return {{}, failureOf(e)};
            }
        },
        [this, reading, aim, asked](Result r) {
            if (r.error) {
                stopped = r.error->cancelled;
            } else {
                rowsMeasure = reading;
                rowsTarget = aim;
                rowsAutomation = asked;
            }
            finishAnalysis(std::move(r.rows), r.error ? std::optional(r.error->message) : std::nullopt);
        });
}

void Model::finishAnalysis(std::vector<Row> newRows, std::optional<QString> failure)
{
    busy = false;
    progress.reset();
    pending.reset();
    if (failure && stopped && replaced) {
        // The user's stop of a re-analysis: back to what was shown.
        error = failure;
        rows = std::move(replaced->rows);
        target = replaced->target;
        measure = replaced->measure;
        rowsMeasure = replaced->rowsMeasure;
        rowsAutomation = replaced->rowsAutomation;
        rowsTarget = replaced->rowsTarget;
        folderMax = replaced->folderMax;
        automation = replaced->automation;
        if (path)
            leftOut[*path] = replaced->leftOut;
    } else if (failure) {
        error = failure;
        rows.clear();
    } else {
        rows = std::move(newRows);
    }
    replaced.reset();
    emit changed();
}

void Model::reanalyse(const Shown& now)
{
    // Only rows of this project are worth bringing back.
    if (path && !rows.empty())
        replaced = now;
    else
        replaced.reset();
    analyse();
    emit changed();
}

void Model::setTarget(double n)
{
    // Dropped while a job runs; the same value is no change.
    if (busy || target == n || !isUsableTarget(n))
        return;
    const Shown now = shown();
    target = n;
    reanalyse(now);
}

bool Model::typeTarget(const QString& text)
{
    if (busy)
        return false;
    QString number = text.trimmed();
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    const std::optional<double> value = parseNumber(number);
    if (!value || !isUsableTarget(*value)) {
        error = targetMessage();
        stopped = false;
        emit changed();
        return false;
    }
    setTarget(*value);
    return true;
}

void Model::setMeasure(Measure m)
{
    if (busy || measure == m)
        return;
    const auto before = targetsFor(measure), after = targetsFor(m);
    const auto at = std::find(before.begin(), before.end(), target);
    const Shown now = shown();
    measure = m;
    target = at != before.end() ? after[size_t(at - before.begin())] : after[1];
    reanalyse(now);
}

void Model::setFolderMax(int n)
{
    if (busy || folderMax == n)
        return;
    const Shown now = shown();
    folderMax = n;
    reanalyse(now);
}

void Model::setAutomation(Automation a)
{
    if (busy || automation == a)
        return;
    const Shown now = shown();
    automation = a;
    reanalyse(now);
}

void Model::apply()
{
    if (!path || busy)
        return;
    auto job = begin(true);
    struct Result {
        Applied applied;
        std::optional<Failure> error;
    };
    inBackground(
        this,
        [job = std::move(job)]() -> Result {
            try {
                return {applyAndVerify(job.path, job.target, job.folderMax, job.context), std::nullopt};
            } catch (const EngineError& e) {
                return {{}, failureOf(e)};
            }
        },
        [this](Result r) {
            if (r.error)
                stopped = r.error->cancelled;
            finishApply(r.applied.count, r.applied.path, std::move(r.applied.faults),
                        r.error ? std::optional(r.error->message) : std::nullopt);
        });
}

void Model::finishApply(int n, QString written, std::vector<QString> faults, std::optional<QString> failure)
{
    busy = false;
    applying = false;
    progress.reset();
    pending.reset();
    if (failure) {
        error = failure;
    } else {
        // A copy whose proof failed stays for inspection, and the faults are
        // shown as the error.
        output = written;
        count = n;
        verified = faults.empty();
        if (!faults.empty())
            error = pick(QStringLiteral("The new copy did not prove right and is kept for inspection: "),
                         QStringLiteral("Yeni kopya doğrulanamadı, incelemen için duruyor: ")) +
                    QStringList(faults.begin(), faults.end()).join(QStringLiteral(" "));
    }
    emit changed();
}

void Model::setIncluded(const QString& uid, bool included)
{
    if (busy || !path || isIncluded(uid) == included)
        return;
    const Shown now = shown();
    QSet<QString>& out = leftOut[*path];
    if (included)
        out.remove(uid);
    else
        out.insert(uid);
    reanalyse(now);
}

bool Model::isIncluded(const QString& uid) const
{
    const auto out = path ? leftOut.find(*path) : leftOut.end();
    return out == leftOut.end() || !out->second.contains(uid);
}

QString Model::planText(PlanFormat format) const
{
    if (!path || !kindNow || rows.empty())
        return {};
    switch (format) {
    case PlanFormat::json: {
        const QString copy = output ? *output : outputPath(*path, rowsTarget, rowsMeasure);
        QJsonObject json = planJson(*path, *kindNow, rowsMeasure, rowsTarget, copy, rows);
        if (rowsAutomation == Automation::follow && *kindNow != Kind::folder)   // as the command line says it
            json.insert("automation", QStringLiteral("follow"));
        return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
    }
    case PlanFormat::tsv: return planTsv(*path, rows);
    case PlanFormat::csv: return planCsv(*path, rows);
    }
    return {};
}

bool Model::exportPlan(const QString& file, PlanFormat format)
{
    const QString text = planText(format);
    if (text.isEmpty())
        return false;
    try {
        writeNewFile(cleanPath(file), text.toUtf8());
    } catch (const EngineError& e) {
        error = e.errorDescription();
        stopped = false;
        emit changed();
        return false;
    }
    return true;
}

void Model::setFilter(Filter f)
{
    if (filter == f)
        return;
    filter = f;
    emit changed();
}

void Model::setGuide(bool shown)
{
    if (guide == shown)
        return;
    guide = shown;
    emit changed();
}

} // namespace trimly
