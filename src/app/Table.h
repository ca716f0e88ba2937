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

// The slots of a table line: the in/out box, name, level view, peak, clip
// gain, fader, status.
struct ColumnRects {
    QRectF check, a, v, b, c, d, e;
};
ColumnRects columns(const QRectF& line);

// Whether a row has the in/out box: a track that can be adjusted, or one left
// out by choice (unticked).
bool hasCheck(const Row& row);

// The level view: a bar from the level before to the level after on a scale
// of -60 to +6 dB (clipped to it), against a line at the target.
void paintLevelView(QPainter& p, const QRectF& rect, double before, double after, double target, const QColor& color);

// One line as a sentence for screen readers: the name, then the table's
// columns, or the reason the channel is skipped.
QString rowSummary(const Row& row, Measure measure = Measure::peak);

// What a row whose volume automation moves with the change says of it.
QString followedText();

// The level column's title for a measure: "PEAK (dB)" for the sample peak.
QString levelTitle(Measure measure);

// Paints one table line; `odd` for the 2nd, 4th, ... line; `target` in the
// measure's unit, for the level view.
void paintRow(QPainter& p, const QRectF& rect, const Row& row, bool odd, double target);
constexpr int rowHeight = 34;

// The header line and the rows area. With `scrolls`, the rows lie in a list
// view that paints only visible lines; without, at most nine lines are drawn.
class ChannelTable : public QWidget {
public:
    ChannelTable(Model& model, bool scrolls, QWidget* parent = nullptr);
    void refresh();   // re-reads the model's rows and filter
    QListView* list() const { return view; }
    QWidget* stillRows() const { return still; }   // snapshot mode's rows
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
