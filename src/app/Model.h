// The one state object behind the window. Views read its fields and redraw on
// `changed`; every user action goes through one of its operations. Engine
// work runs on a background thread; results are applied on the UI thread.
#pragma once

#include "Context.h"
#include "Engine.h"
#include "app/OpenPanel.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <map>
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
    double target = -12;   // in the measure's unit; any usable target (isUsableTarget)
    Measure measure = Measure::peak;
    std::vector<Row> rows;
    // The measure `rows` were measured in: while a new measure is being read,
    // the rows on screen are still the old ones.
    Measure rowsMeasure = Measure::peak;
    double rowsTarget = -12;   // and the target they were planned for
    Automation rowsAutomation = Automation::skip;   // and what was asked of automated tracks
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
    // Any target the command line takes: -96 to 0 in the measure's unit;
    // others are dropped.
    void setTarget(double n);
    // A target typed by the user: a number from -96 to 0, with "." or "," for
    // the decimals; anything else is refused with the command line's message.
    // Whether it was taken.
    bool typeTarget(const QString& text);
    // Keeps the target's place among the three offered: -12 dB becomes -20 LUFS.
    void setMeasure(Measure m);
    void setFolderMax(int n);
    void setAutomation(Automation a);
    void apply();
    // Asks the running job to stop; it ends with Cancelled and leaves
    // nothing behind. Nothing happens when no job runs. A stopped
    // re-analysis (another target, measure or fader maximum) brings back the
    // rows and the choices it was to replace.
    void cancel();
    void setFilter(Filter f);
    void setGuide(bool shown);
    // Tracks in or out: a track left out (by its uid) is left untouched in
    // the copy, a skipped row "left untouched by choice". Kept per project
    // while the window is open; analyses again to show it.
    void setIncluded(const QString& uid, bool included);
    bool isIncluded(const QString& uid) const;

    // The plan on screen in the command line's schema: its JSON object, a
    // TSV text (for the clipboard) or CSV; its output is the copy written, or
    // the name the copy would take. Empty without rows.
    enum class PlanFormat { json, tsv, csv };
    QString planText(PlanFormat format) const;
    // Writes planText to a new file at `file` (never over one that exists);
    // a failure is shown as the error.
    bool exportPlan(const QString& file, PlanFormat format);

    // Whether an opened project joins the recent list (not in snapshots).
    bool remembers = true;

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
    // What a re-analysis replaces, brought back when it is stopped.
    struct Shown {
        std::vector<Row> rows;
        double target;
        Measure measure;
        Measure rowsMeasure;
        Automation rowsAutomation;
        double rowsTarget;
        int folderMax;
        Automation automation;
        QSet<QString> leftOut;   // this project's tracks left out
    };
    std::optional<Shown> replaced;
    // The tracks left out, by project path.
    std::map<QString, QSet<QString>> leftOut;
    // Keeps what is shown now, then analyses again.
    void reanalyse(const Shown& now);
    // Starts a background job: busy, last error and output cleared, a fresh
    // stop flag, progress reported back to this thread.
    Job begin(bool write);
    Shown shown() const
    {
        const auto out = path ? leftOut.find(*path) : leftOut.end();
        return {rows, target, measure, rowsMeasure, rowsAutomation, rowsTarget, folderMax, automation,
                out == leftOut.end() ? QSet<QString>() : out->second};
    }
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
