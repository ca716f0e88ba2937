// The window's look in one place: the palette, the fonts, and the painting
// helpers shared by widgets and the table delegate (card, pill, capsule,
// value pair, icons).
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QRectF>
#include <QString>

class QWidget;

namespace trimly {

// The palette.
struct P {
    static inline const QColor bg{16, 13, 12};
    static inline const QColor panel{31, 26, 23};
    static inline const QColor chip{58, 48, 42};
    static inline const QColor ink{8, 6, 5};
    static inline const QColor text{251, 243, 236};
    static inline const QColor dim{163, 148, 138};
    static inline const QColor accent{255, 122, 26};
    static inline const QColor gold{255, 227, 163};
    static inline const QColor red{255, 77, 94};
    static inline const QColor green{87, 217, 138};
};

// White or black at an opacity (0..1).
QColor white(double opacity);
QColor black(double opacity);
QColor withAlpha(QColor c, double opacity);

// The system font at a point size, weight and letter spacing (points).
QFont systemFont(double size, QFont::Weight weight = QFont::Normal, double tracking = 0);
// The heavy face of the product title and the bold face of the tile numbers.
QFont titleFont(double size);
QFont numberFont(double size);

// The panel style: rounded rect with a vertical gradient, a soft shadow below
// and a hairline outline. `rect` is the panel itself; the shadow falls outside.
void paintCard(QPainter& p, const QRectF& rect);

// A capsule button: accent fill when `on`, chip otherwise.
void paintPill(QPainter& p, const QRectF& rect, const QString& title, bool on);

// The keyboard focus around a control's rectangle: a 2-point `text` ring
// inside its edge, corners of `radius`.
void paintFocusRing(QPainter& p, const QRectF& rect, double radius);
// Whether `widget` shows its focus: it has it, and the keyboard has moved the
// focus in its window since the last click (a click or the first focus of
// a new window shows no ring).
bool showsFocus(const QWidget& widget);

// A status capsule: text in `color` on the same colour at 14 %.
void paintCapsule(QPainter& p, const QRectF& rect, const QString& text, const QColor& color, double fill = 0.14);

// "first → second", centred in `rect`; the second value bold in `color`.
void paintValuePair(QPainter& p, const QRectF& rect, const QString& first, const QString& second, const QColor& color,
                    const QFont& font);
double valuePairWidth(const QString& first, const QString& second, const QFont& font);

// Text with an elision mode, in one line.
void paintText(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
               Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, Qt::TextElideMode elide = Qt::ElideNone);

// Icons drawn as lines, fitted into `rect`.
void paintSlidersIcon(QPainter& p, const QRectF& rect, const QColor& color);

// The product logo: the sliders on the orange tile, scaled to fill `rect`
// (drawn at 52 x 52 in the header). The same drawing as SVG text, for the
// desktop's icon theme.
void paintLogo(QPainter& p, const QRectF& rect);
QByteArray logoSvg();
// The logo at the sizes of a window icon.
QIcon logoIcon();

// A style sheet that gives a dialog (a question, a message) the window's
// look: its panel colour, its text, and capsule buttons like Pill's, the
// button named "suggested" in the accent colour.
QString dialogStyle();
void paintNoteListIcon(QPainter& p, const QRectF& rect, const QColor& color);
void paintDocumentDownIcon(QPainter& p, const QRectF& rect, const QColor& color);
void paintArrowRight(QPainter& p, const QRectF& rect, const QColor& color);

// Number texts of the table: one decimal, never a negative zero.
QString levelText(double db);
QString gainText(double db);

} // namespace trimly
