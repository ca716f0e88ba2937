#include "app/Model.h"
#include "Paths.h"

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

namespace {

QString messageOf(const std::exception& e)
{
    if (const auto* engine = dynamic_cast<const EngineError*>(&e))
        return engine->errorDescription();
    return QString::fromUtf8(e.what());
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
    } catch (const std::exception& e) {
        error = messageOf(e);
        output.reset();
        emit changed();
        return;
    }
    path = cleanPath(newPath);
    filter = Filter::all;
    analyse();
    emit changed();
}

Model::Job Model::begin()
{
    // The values a job uses are copies: later changes do not reach it.
    const Job job{*path, double(target), double(folderMax)};
    busy = true;
    error.reset();
    output.reset();
    emit changed();
    return job;
}

void Model::analyse()
{
    if (!path)
        return;
    rows.clear();
    const auto [p, t, m] = begin();
    struct Result {
        std::vector<Row> rows;
        std::optional<QString> error;
    };
    inBackground(
        this,
        [p, t, m]() -> Result {
            try {
                return {analyseProject(p, t, m).rows, std::nullopt};
            } catch (const std::exception& e) {
                return {{}, messageOf(e)};
            }
        },
        [this](Result r) { finishAnalysis(std::move(r.rows), std::move(r.error)); });
}

void Model::finishAnalysis(std::vector<Row> newRows, std::optional<QString> failure)
{
    busy = false;
    if (failure)
        error = failure;
    else
        rows = std::move(newRows);
    emit changed();
}

void Model::setTarget(int n)
{
    change(target, n);
}

void Model::setFolderMax(int n)
{
    change(folderMax, n);
}

void Model::change(int& field, int n)
{
    // Dropped while a job runs; the same value is no change.
    if (busy || field == n)
        return;
    field = n;
    analyse();
    emit changed();
}

void Model::apply()
{
    if (!path)
        return;
    const auto [p, t, m] = begin();
    struct Result {
        int count = 0;
        QString output;
        std::optional<QString> error;
    };
    inBackground(
        this,
        [p, t, m]() -> Result {
            try {
                const auto [n, written] = applyProject(p, t, m);
                return {n, written, std::nullopt};
            } catch (const std::exception& e) {
                return {0, {}, messageOf(e)};
            }
        },
        [this](Result r) { finishApply(r.count, r.output, r.error); });
}

void Model::finishApply(int n, QString written, std::optional<QString> failure)
{
    busy = false;
    if (failure) {
        error = failure;
    } else {
        output = written;
        count = n;
    }
    emit changed();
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
