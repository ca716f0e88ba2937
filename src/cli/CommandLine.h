// The command-line mode: "--plan PATH TARGET" prints the plan, "--apply PATH
// TARGET" writes the new copy. Output goes to standard output only.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace trimly {

// Whether `args` ask for a command rather than the window.
bool isCommand(const QStringList& args);

// Runs the command that `args` (element 0 the program) asks for, appending
// what it prints to `out`, and returns the exit status; none when the
// arguments ask for no command and the window should start. Names in `out`
// are readable text; paths keep the file system's bytes (write `out` with
// pathBytes).
std::optional<int> runCommandLine(const QStringList& args, QString& out);

} // namespace trimly
