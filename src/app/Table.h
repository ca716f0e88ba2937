// The channel table: its lines, their columns and the rows area.
#pragma once

#include "app/Model.h"

#include <QWidget>

class QKeyEvent;
class QListView;

namespace trimly {

class RowsModel;

// Label and tint of a filter, and of the matching row state.
QString filterLabel(Filter f);
QColor filterTint(Filter f);
// The state shown by a row's status capsule.
Filter rowState(const Row& row);

// The five slots of a table line (name, peak, clip gain, fader, status).
struct ColumnRects {
    QRectF a, b, c, d, e;
};
ColumnRects columns(const QRectF& line);

// One line as a sentence for screen readers: the name, then the table's
// columns, or the reason the channel is skipped.
QString rowSummary(const Row& row, Measure measure = Measure::peak);

// What a row whose volume automation moves with the change says of it.
QString followedText();

// The level column's title for a measure: "PEAK (dB)" for the sample peak.
QString levelTitle(Measure measure);

// Paints one table line; `odd` for the 2nd, 4th, ... line.
void paintRow(QPainter& p, const QRectF& rect, const Row& row, bool odd);
constexpr int rowHeight = 34;

// The header line and the rows area. With `scrolls`, the rows lie in a list
// view that paints only visible lines; without, at most nine lines are drawn.
class ChannelTable : public QWidget {
public:
    ChannelTable(Model& model, bool scrolls, QWidget* parent = nullptr);
    void refresh();   // re-reads the model's rows and filter
    QListView* list() const { return view; }
    static constexpr int snapshotRows = 9;
    // Scrolls the rows for Up, Down, Page Up, Page Down, Home and End; false
    // for other keys, and without a scroll area.
    bool scrollByKey(const QKeyEvent* event);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Model& model;
    bool scrolls;
    QListView* view = nullptr;
    RowsModel* rowsModel = nullptr;
    QWidget* still = nullptr;
};

} // namespace trimly
