// The command-line mode: "--plan PATH... TARGET" prints what would change,
// "--apply PATH... TARGET" writes the new copies. Results go to standard
// output; messages and errors to standard error, each naming the path it
// concerns. Status: 0 success, 1 failure, 2 usage, 130 interrupted.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace trimly {

constexpr int usageStatus = 2;
constexpr int interruptedStatus = 130;

// Whether `args` (element 0 the program) ask for the command line rather
// than the window: the window opens for no argument, for one existing path
// (how a file manager hands a file over) and for its own --snapshot.
bool isCommand(const QStringList& args);

// Where a run prints. `out` returns false when the write failed.
struct Streams {
    std::function<bool(const QString&)> out;
    std::function<void(const QString&)> err;
    // Redraws the one-line progress report in place; empty text clears it.
    // Unset: no progress is shown.
    std::function<void(const QString&)> progress;
};

// Runs the command `args` ask for and returns the exit status. `stop`, when
// set, ends the run as an interrupt: nothing partial is left behind.
int runCommandLine(const QStringList& args, const Streams& streams, const std::atomic<bool>* stop = nullptr);

// The help text (-h, --help) and the version line (--version).
QString helpText();
QString versionText();

} // namespace trimly
