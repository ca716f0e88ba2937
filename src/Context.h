// How one analysis or apply runs: how many audio files it works on at once,
// who hears of its progress, whether it is to stop, and what it may remember
// from earlier analyses. The default is the command line's: one worker per
// processor core, nothing reported, never stopped, nothing remembered.
#pragma once

#include "Engine.h"

#include <QSet>

#include <atomic>
#include <functional>
#include <memory>

namespace trimly {

class PeakMemory;


// Where a job stands: `done` of `total` audio files or regions measured
// (reading), written (writing), or measured again in the written copy to
// prove it (checking).
struct Progress {
    enum class Stage { reading, writing, checking };
    Stage stage = Stage::reading;
    int done = 0;
    int total = 0;
    QString file;   // the last file done, by name; empty when none or not told
};

// How an apply proves its copy: every write has the file steps call `check`
// with the path of its complete copy, still under its staging name (the
// project's kind whatever that name), before the copy is given its own name
// (Verify.h); a file copy is checked while it goes to the disk, a folder once
// it is there. An error `check` raises is raised again once the copy has its
// name.
struct CopyProof {
    std::function<void(const QString& staged)> check;
};

struct Context {
    int threads = 0;   // 0: one per processor core; 1: one file at a time
    // Called from any thread, one call at a time; must return quickly.
    std::function<void(const Progress&)> progress;
    // Set to stop the job: it ends with Cancelled and leaves nothing behind.
    std::shared_ptr<const std::atomic<bool>> cancelled;
    // Peaks measured by earlier analyses, reused while a file's size and
    // modification time stay the same (PeakMemory.h).
    std::shared_ptr<PeakMemory> memory;

    Measure measure = Measure::peak;
    // Tracks, by uid, that the user chose to leave untouched: their rows are
    // skipped with leftByChoiceMessage(), and the copy keeps them as they are.
    std::shared_ptr<const QSet<QString>> untouched;
    Automation automation = Automation::skip;
    // Set by applyProject: the analysis is followed by a write, so it may
    // prepare for it (decode a costly source once for both).
    bool forApply = false;
    // Set by applyAndVerify for the plan it writes.
    std::shared_ptr<const CopyProof> proof;

    bool stopped() const { return cancelled && cancelled->load(std::memory_order_relaxed); }
    void report(Progress::Stage stage, int done, int total, const QString& file = {}) const;
};

// The error a stopped job ends with.
class Cancelled : public EngineError {
public:
    Cancelled();
};

// Raises Cancelled when the context says stop.
void throwIfStopped(const Context& context);

// The number of workers for `jobs` jobs: one per core (or the context's
// threads), never more than the jobs, at least one.
int workersFor(const Context& context, size_t jobs);

// Runs job(i) for i in [0, count) on workersFor(count) threads. A job that
// raises stops the jobs after it in order from starting; those before it run
// to their end, and the error of the first failing job in order is raised,
// as a run one after the other would. A stop asked through the context
// raises Cancelled once the running jobs end.
void runInOrder(const Context& context, size_t count, const std::function<void(size_t)>& job);

} // namespace trimly
