// Helpers for the window's tests.
#pragma once

#include "app/Model.h"
#include "TestKit.h"

#include <QImage>
#include <QTest>

namespace trimly { class Main; }

namespace appkit {

// A folder of small stems: one limited, one ready, one silent.
QString stemsFolder(const testkit::Scratch& s, const QString& name = "Stems", int extra = 0);

// A folder of `count` FLAC stems, a `seconds`-long sine each: enough
// decoding for a job's progress to be seen.
QString manyStems(const testkit::Scratch& s, const QString& name, int count, int seconds);

// Waits, running the event loop, until the model is idle.
inline bool settle(trimly::Model& m, int ms = 20000)
{
    return QTest::qWaitFor([&] { return !m.busy; }, ms);
}

// A row for presentation tests.
trimly::Row row(const QString& name, double k, bool limited = false, std::optional<QString> skip = std::nullopt);

// A run of pixel rows holding text: one line of text, whole or cut.
struct Band {
    int top;
    int height;
};

// The bands of text in `color` within `area` of `image`: rows with a pixel
// closer to `color` than to the window background.
std::vector<Band> textBands(const QImage& image, const QRect& area, const QColor& color);

// What is wrong with the toolbar's layout: a control hidden, squeezed below
// its size, overlapping the one before or outside the card; empty when none.
QString toolbarFault(const trimly::Main& view);

} // namespace appkit
