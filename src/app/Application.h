// The windowed application: one Model, one Window, files handed over by the
// desktop loaded into the model, and the snapshot mode that renders the
// window into a PNG.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace trimly {

// Qt's own texts (of its file panel among others) in Turkish when the user's
// language is Turkish.
void installQtTranslation();

// Snapshot mode: "--snapshot PROJECT PNG" (and more, ignored).
bool isSnapshot(const QStringList& args);

// The path the desktop hands over: the one argument, unless it is an option.
std::optional<QString> handedOverPath(const QStringList& args);

// Runs the application for arguments the command line declined; returns the
// exit status.
int runApplication(int& argc, char** argv, const QStringList& args);

} // namespace trimly
