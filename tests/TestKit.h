// Shared helpers for the tests: scratch folders, files, and runs of the built
// binary in a child process with its own environment.
#pragma once

#include "Engine.h"

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << "{";
    for (const QString& s : list)
        *os << "\n  \"" << s.toStdString() << '"';
    *os << " }";
}

namespace testkit {

// A scratch folder removed at the end of the test.
class Scratch {
public:
    Scratch();
    QString path(const QString& relative = {}) const;
    QString file(const QString& relative, const QByteArray& bytes) const;   // writes, returns the path
    QString folder(const QString& relative) const;                         // creates, returns the path

private:
    QTemporaryDir dir;
};

QByteArray readAll(const QString& path);

// Copies a folder with everything in it (tests work on copies of corpus projects).
void copyTree(const QString& source, const QString& destination);

// The files under a folder, relative name to bytes; for a file, its bytes under the empty name.
QMap<QString, QByteArray> contentsOf(const QString& path);

// Analyses and applies `project` one file at a time and with several workers:
// the rows (every field but the id) and every byte written must be the same.
// The two copies are removed afterwards.
void expectSameOneAtATimeAndAtOnce(const QString& project, double target, double folderMax = 6);

struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Runs the built ztrimly with `args`; `env` entries ("NAME=value") override the
// inherited environment, and the language starts as English unless overridden.
Run runTrimly(const QStringList& args, const QStringList& env = {}, int timeoutMs = 60000,
              const QString& workingDirectory = {});

// What the command line prints on standard error for an error about `path`:
// "ztrimly: PATH: MESSAGE", the path readable and on one line.
QString errorLine(const QString& path, const QString& message);

// The message of the EngineError `f` raises, or "(no error)".
QString errorOf(const std::function<void()>& f);

// The plan's row of that name; throws when there is none.
const trimly::Row& named(const trimly::Plan& plan, const QString& name);

// Every row as "name|reason" (the reason empty for a ready row), in order.
QStringList rowsOf(const trimly::Plan& plan);

// Environment for a child whose first preferred language is Turkish.
inline QStringList turkish() { return {QStringLiteral("LANGUAGE=tr"), QStringLiteral("LANG=tr_TR.UTF-8")}; }

} // namespace testkit
