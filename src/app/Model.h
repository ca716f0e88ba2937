// The one state object behind the window. Views read its fields and redraw on
// `changed`; every user action goes through one of its operations. Engine
// work runs on a background thread; results are applied on the UI thread.
#pragma once

#include "Context.h"
#include "Engine.h"
#include "app/OpenPanel.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace trimly {

enum class Filter { all, ready, limit, skipped };

// Whether `row` belongs to the filter's list.
bool matches(Filter filter, const Row& row);

// The three targets the window offers for a measure: dBFS or dBTP for the
// peaks, LUFS for loudness.
std::array<int, 3> targetsFor(Measure measure);

class Model : public QObject {
    Q_OBJECT
public:
    explicit Model(QObject* parent = nullptr);

    // Fields, read on the UI thread. Setters that exist notify `changed`.
    std::optional<QString> path;
    int target = -12;
    Measure measure = Measure::peak;
    std::vector<Row> rows;
    Filter filter = Filter::all;
    bool busy = false;
    bool applying = false;   // the job that runs is a write
    // How far the running job is, once it has said.
    std::optional<Progress> progress;
    // The written copy is being proven (it is no longer stopped then).
    bool checking() const { return progress && progress->stage == Progress::Stage::checking; }
    std::optional<QString> error;
    bool stopped = false;   // the error is the user's own stop ("Cancelled.")
    std::optional<QString> output;
    int count = 0;
    bool verified = false;   // the written copy was proven
    std::optional<Kind> kindNow;
    int folderMax = 6;
    // Projects: whether tracks with volume automation are left untouched or
    // have their automation follow the fader.
    Automation automation = Automation::skip;
    bool guide = false;

    // Asks for a project file or a folder of tracks with the open panel,
    // then loads it.
    void choose(Choice what);
    void load(const QString& path);
    void analyse();
    void setTarget(int n);
    // Keeps the target's place among the three offered: -12 dB becomes -20 LUFS.
    void setMeasure(Measure m);
    void setFolderMax(int n);
    void setAutomation(Automation a);
    void apply();
    // Asks the running job to stop; it ends with Cancelled and leaves
    // nothing behind. Nothing happens when no job runs.
    void cancel();
    void setFilter(Filter f);
    void setGuide(bool shown);

    // The open panel; replaceable so tests never block on a dialog.
    std::function<std::optional<QString>(Choice)> chooser;

signals:
    void changed();
    void progressed();   // only `progress` moved

private:
    struct Job {
        QString path;
        double target;
        double folderMax;
        Context context;
    };
    // Starts a background job: busy, last error and output cleared, a fresh
    // stop flag, progress reported back to this thread.
    Job begin(bool write);
    void change(int& field, int n);
    void reportProgress(const Progress& p);

    std::shared_ptr<std::atomic<bool>> stop;
    // Levels measured for this project, kept while it stays open: a change of
    // target, measure or fader maximum reads only files that changed.
    std::shared_ptr<PeakMemory> memory;
    struct Pending;
    std::shared_ptr<Pending> pending;   // the latest progress not yet shown
    void finishAnalysis(std::vector<Row> rows, std::optional<QString> error);
    void finishApply(int count, QString output, std::vector<QString> faults, std::optional<QString> error);
};

} // namespace trimly
