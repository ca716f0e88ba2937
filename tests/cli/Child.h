// The built ztrimly run as a child whose time and peak memory are measured,
// and that can be killed at a chosen moment.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <sys/types.h>

namespace testkit {

struct Measured {
    int status = -1;          // exit status; -1 when killed or timed out
    bool timedOut = false;
    QByteArray out;           // standard output
    QByteArray err;           // standard error
    double seconds = 0;       // wall time
    long peakKiB = 0;         // the child's largest resident set; 0 when unknown
};

// Runs ztrimly with `args` (their bytes as given by pathBytes) under English
// texts and time(1); killed after `timeoutSeconds`. With `addressSpace`, the
// child may map no more than that many bytes (prlimit --as): memory it cannot
// have fails it where it asks.
Measured runMeasured(const QStringList& args, double timeoutSeconds, qint64 addressSpace = 0);

// Starts ztrimly with `args` like runMeasured; its output is discarded.
pid_t startTrimly(const QStringList& args);

} // namespace testkit
