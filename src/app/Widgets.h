// Small custom-painted widgets of the window. Each paints itself with the
// shared helpers of Style.h and overrides only painting, sizes and input.
#pragma once

#include "app/Style.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QTimer;

namespace trimly {

// The capsule button. Tab reaches it (a click does not take the focus);
// Space and Return press it; a ring shows the focus.
class Pill : public QAbstractButton {
    Q_OBJECT
public:
    Pill(const QString& title, bool wide, QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return on; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool on = false;
    bool wide;
};

// Text in a font and colour: one line, elided to fit when allowed, or
// wrapped over a few lines. Its accessible name is the whole text.
class TextView : public QWidget {
public:
    TextView(const QFont& font, const QColor& color, QWidget* parent = nullptr);
    void setText(const QString& text);
    void setColor(const QColor& color);
    void setFont(const QFont& font);
    // Elidable text may shrink below its width: as far as the layout likes,
    // or, with `least`, to no less than that (a shorter text keeps its width).
    void setElide(Qt::TextElideMode mode, int least = 0);
    void setMaxLines(int lines);   // above 1: wraps, up to this many lines, the last elided
    const QString& text() const { return content; }
    // The lines as shown at the current width.
    QStringList lines() const { return wrap(width()); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QStringList wrap(int width) const;

    QString content;
    int maxLines = 1;
    QFont textFont;
    QColor color;
    Qt::TextElideMode elide = Qt::ElideNone;
    int shortest = 0;
};

// The card inside a widget's rectangle, leaving room for its shadow.
inline QRectF cardRect(const QRect& r) { return QRectF(r).adjusted(4, 1, -4, -7); }
inline QMargins cardMargins(int h, int v) { return {4 + h, 1 + v, 4 + h, 7 + v}; }

// A panel painted in the card style; children are laid out inside it.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override;
};

// A fixed-size icon painted by a function.
class Icon : public QWidget {
public:
    using Painter = std::function<void(QPainter&, const QRectF&)>;
    Icon(QSize size, Painter paint, QWidget* parent = nullptr);
    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Painter painter;
};

// The gold kind badge of the toolbar.
class Badge : public QWidget {
public:
    explicit Badge(QWidget* parent = nullptr);
    void setText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString content;
};

// Return and Enter press a button, as Space does (a keyboard handler for
// custom buttons); true when the key was one of them.
bool pressOnReturn(QAbstractButton& button, QKeyEvent* event);

// A determinate bar, `done` of `total`; with no total yet, a short segment
// sweeps across it.
class ProgressBar : public QWidget {
public:
    explicit ProgressBar(QWidget* parent = nullptr);
    void setValue(int done, int total);
    int done() const { return doneCount; }
    int total() const { return totalCount; }
    QSize sizeHint() const override { return {320, 8}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QTimer* timer;
    int doneCount = 0, totalCount = 0;
    int step = 0;
};


} // namespace trimly
