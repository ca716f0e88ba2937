// One analysis handler per project kind. Each format folder supplies its own
// `<kind>Plan`; the table in Handlers.cpp is the one place that knows them all.
#pragma once

#include "Engine.h"

namespace trimly {

// Analyses the project at `path` for the target peak (dB). Only audio folders
// use the fader maximum (dB); the project formats carry their own limits.
using Handler = Plan (*)(const QString& path, double target, double faderMax);

// The handler of `kind`, or null while that kind is not built.
Handler handlerFor(Kind kind);

} // namespace trimly
