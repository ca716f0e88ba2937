// The proof of a written copy: the copy is analysed again with the same
// settings, and every track must come out as the plan said. An adjusted
// track's level must now be its old level plus the clip-gain change, its
// fader the planned one (so clip gain times fader is what it was), and each
// of its pre-fader sends the old level divided by the clip gain; every other
// track must be as it was. Differences up to 0.01 dB are rounding.
#pragma once

#include "Context.h"
#include "Engine.h"

namespace trimly {

// What an apply wrote and how its proof went.
struct Applied {
    int count = 0;
    QString path;
    std::vector<QString> faults;   // empty: the copy is proven; else one sentence per fault
    Kind kind = Kind::folder;
    std::vector<Row> rows;         // the plan the copy was written for
};

// Analyses the project and writes its new copy, as applyProject does; the
// copy is proven as a step of writing it: analysed as the project's kind,
// every difference from what the plan promised listed in the user's
// language. The copy stays, also when a fault is found, for inspection; a
// copy that cannot be read back raises the reading error once it has its
// name. A stop asked through the context ends the job with Cancelled, and
// nothing behind, until the copy is written; its proof is always finished.
Applied applyAndVerify(const QString& path, double target, double faderMax, const Context& context);

} // namespace trimly
