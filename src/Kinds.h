// The project kinds in one table: how each is recognised, how it is named on
// the window's badge, and which handler analyses it. Each
// format folder supplies its own `<kind>Plan`; the table is the one place that
// knows them all.
#pragma once

#include "Context.h"
#include "Engine.h"

#include <array>

namespace trimly {

// What an analysis is asked for: the project's path, the target peak (dB) and,
// for audio folders, the highest fader value (dB). The project formats carry
// their own fader limits.
struct Request {
    QString path;
    double target = 0;
    double folderMaxDb = defaultFaderMax;
    Context context;
};

// Analyses one project kind; raises EngineError when the project cannot be read.
using Handler = Plan (*)(const Request& request);

struct KindInfo {
    Kind kind;
    const char* extension;                 // lower case, without the dot; null for folders
    const char* titleEn; const char* titleTr;    // the toolbar badge
    Handler plan;
};

// Every kind, in the order of Kind (which is also the order extensions are tested).
const std::array<KindInfo, 5>& kinds();
const KindInfo& kindInfo(Kind kind);

// The kind's badge title, in the user's language.
QString kindTitle(Kind kind);

} // namespace trimly
