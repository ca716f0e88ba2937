// Helpers for the window's tests.
#pragma once

#include "app/Model.h"
#include "TestKit.h"

#include <QTest>

namespace appkit {

// A folder of small stems: one limited, one ready, one silent.
QString stemsFolder(const testkit::Scratch& s, const QString& name = "Stems", int extra = 0);

// Waits, running the event loop, until the model is idle.
inline bool settle(trimly::Model& m, int ms = 20000)
{
    return QTest::qWaitFor([&] { return !m.busy; }, ms);
}

// A row for presentation tests.
trimly::Row row(const QString& name, double k, bool limited = false, std::optional<QString> skip = std::nullopt);

} // namespace appkit
