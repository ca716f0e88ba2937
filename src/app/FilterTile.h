// The filter tiles above the channel table: one per filter, its count of
// rows, choosing the filter when pressed.
#pragma once

#include "app/Model.h"

#include <QAbstractButton>

class QKeyEvent;

namespace trimly {

// One filter tile: label, count, and the bar marking the current filter.
// Tab reaches it; Space and Return choose it. Checked while it is the filter.
class FilterTile : public QAbstractButton {
public:
    FilterTile(Model& model, Filter filter, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {160, 88}; }
    QSize minimumSizeHint() const override { return {100, 72}; }   // on a small screen
    int count() const;
    void refresh();   // re-reads the count and the current filter

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Model& model;
    Filter filter;
};

} // namespace trimly
