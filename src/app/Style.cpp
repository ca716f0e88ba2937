#include "app/Style.h"

#include "text/Numbers.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace trimly {

QColor white(double opacity)
{
    return QColor(255, 255, 255, int(std::lround(opacity * 255)));
}

QColor black(double opacity)
{
    return QColor(0, 0, 0, int(std::lround(opacity * 255)));
}

QColor withAlpha(QColor c, double opacity)
{
    c.setAlphaF(float(opacity));
    return c;
}

namespace {
// Sizes are logical pixels, as on a display of 72 dots per inch: a size in
// points would grow by a third at the 96 of most desktops.
void setSize(QFont& f, double size)
{
    f.setPixelSize(std::max(1, int(std::lround(size))));
}
} // namespace

QFont systemFont(double size, QFont::Weight weight, double tracking)
{
    QFont f = QGuiApplication::font();
    setSize(f, size);
    f.setWeight(weight);
    if (tracking != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return f;
}

namespace {
// A face by family name and weight, or the system font at that weight.
QFont face(const QStringList& families, double size, QFont::Weight weight)
{
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : families)
        if (installed.contains(family)) {
            QFont f(family);
            setSize(f, size);
            f.setWeight(weight);
            return f;
        }
    return systemFont(size, weight);
}
} // namespace

QFont titleFont(double size)
{
    QFont f = face({QStringLiteral("League Spartan"), QStringLiteral("Inter")}, size, QFont::Black);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return f;
}

QFont numberFont(double size)
{
    return face({QStringLiteral("League Spartan"), QStringLiteral("Inter")}, size, QFont::Bold);
}

void paintCard(QPainter& p, const QRectF& rect)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Soft shadow: black at 50 %, blur 8, 4 down, built from widening layers.
    const QRectF shadow = rect.translated(0, 4);
    p.setPen(Qt::NoPen);
    for (int i = 8; i >= 1; --i) {
        p.setBrush(black(0.5 / 8));
        p.drawRoundedRect(shadow.adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 12 + i / 2.0, 12 + i / 2.0);
    }
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, QColor(39, 33, 29));
    fill.setColorAt(1, QColor(25, 21, 19));
    p.setBrush(fill);
    p.drawRoundedRect(rect, 12, 12);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(white(0.10), 1));
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.restore();
}

void paintPill(QPainter& p, const QRectF& rect, const QString& title, bool on)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double r = rect.height() / 2;
    p.setPen(QPen(white(0.12), 1));
    p.setBrush(on ? P::accent : P::chip);
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    p.setFont(systemFont(12, QFont::Bold));
    p.setPen(on ? P::ink : P::text);
    p.drawText(rect, Qt::AlignCenter, title);
    p.restore();
}

void paintFocusRing(QPainter& p, const QRectF& rect, double radius)
{
    p.save();
    p.setOpacity(1.0);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(P::text, 2));
    p.drawRoundedRect(rect.adjusted(1.5, 1.5, -1.5, -1.5), std::max(0.0, radius - 1.5), std::max(0.0, radius - 1.5));
    p.restore();
}

bool showsFocus(const QWidget& widget)
{
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintCapsule(QPainter& p, const QRectF& rect, const QString& text, const QColor& color, double fill)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(color, fill));
    p.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    p.setPen(color);
    p.setFont(systemFont(10, QFont::Bold));
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

double valuePairWidth(const QString& first, const QString& second, const QFont& font)
{
    QFont bold = font;
    bold.setBold(true);
    return QFontMetricsF(font).horizontalAdvance(first) + 6 + 9 + 6 + QFontMetricsF(bold).horizontalAdvance(second);
}

void paintValuePair(QPainter& p, const QRectF& rect, const QString& first, const QString& second, const QColor& color,
                    const QFont& font)
{
    QFont bold = font;
    bold.setBold(true);
    const double w1 = QFontMetricsF(font).horizontalAdvance(first);
    const double w2 = QFontMetricsF(bold).horizontalAdvance(second);
    double x = rect.center().x() - (w1 + 6 + 9 + 6 + w2) / 2;
    p.save();
    p.setFont(font);
    p.setPen(P::dim);
    p.drawText(QRectF(x, rect.top(), w1 + 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, first);
    x += w1 + 6;
    paintArrowRight(p, QRectF(x, rect.center().y() - 4.5, 9, 9), P::dim);
    x += 9 + 6;
    p.setFont(bold);
    p.setPen(color);
    p.drawText(QRectF(x, rect.top(), w2 + 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, second);
    p.restore();
}

void paintText(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
               Qt::Alignment align, Qt::TextElideMode elide)
{
    p.save();
    p.setFont(font);
    p.setPen(color);
    const QString shown = elide == Qt::ElideNone ? text : QFontMetricsF(font).elidedText(text, elide, rect.width());
    p.drawText(rect, int(align) | Qt::TextSingleLine, shown);
    p.restore();
}

namespace {
// The sliders in units of the icon's width: three tracks, each with its knob
// at a fraction of the height; the knobs are capsules.
constexpr double sliderKnobs[3] = {0.62, 0.32, 0.52};
constexpr double sliderPen = 0.09, sliderEnd = 0.1, knobWidth = 0.22 + sliderPen, knobHeight = 0.14 + sliderPen;
double sliderX(int i) { return 0.2 + 0.3 * i; }
// The logo tile: 52 square with corners of 12, the sliders in its middle 26,
// its gradient from the top-left corner to the bottom-right one.
constexpr double tile = 52, tileRadius = 12, sliderInset = 13;
const QColor tileLight{255, 154, 69};
const QColor tileDark{138, 67, 16};
} // namespace

void paintSlidersIcon(QPainter& p, const QRectF& r, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double w = r.width();
    for (int i = 0; i < 3; ++i) {
        const double x = r.left() + w * sliderX(i);
        p.setPen(QPen(color, w * sliderPen, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(x, r.top() + w * sliderEnd), QPointF(x, r.bottom() - w * sliderEnd));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const QRectF knob(x - w * knobWidth / 2, r.top() + r.height() * sliderKnobs[i] - w * knobHeight / 2,
                          w * knobWidth, w * knobHeight);
        p.drawRoundedRect(knob, knob.height() / 2, knob.height() / 2);
    }
    p.restore();
}

void paintLogo(QPainter& p, const QRectF& r)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(r.topLeft());
    p.scale(r.width() / tile, r.height() / tile);
    QLinearGradient fill(0, 0, tile, tile);
    fill.setColorAt(0, tileLight);
    fill.setColorAt(1, tileDark);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0, 0, tile, tile), tileRadius, tileRadius);
    paintSlidersIcon(p, QRectF(sliderInset, sliderInset, tile - 2 * sliderInset, tile - 2 * sliderInset), P::ink);
    p.restore();
}

QIcon logoIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paintLogo(p, QRectF(0, 0, size, size));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QByteArray logoSvg()
{
    auto n = [](double v) { return QByteArray::number(v, 'g', 6); };
    const double w = tile - 2 * sliderInset;
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n(tile) + "\" height=\"" + n(tile) +
                     "\" viewBox=\"0 0 " + n(tile) + " " + n(tile) + "\">\n"
                     "  <defs>\n"
                     "    <linearGradient id=\"tile\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"" + n(tile) +
                     "\" y2=\"" + n(tile) + "\">\n"
                     "      <stop offset=\"0\" stop-color=\"" + tileLight.name().toLatin1() + "\"/>\n"
                     "      <stop offset=\"1\" stop-color=\"" + tileDark.name().toLatin1() + "\"/>\n"
                     "    </linearGradient>\n"
                     "  </defs>\n"
                     "  <rect width=\"" + n(tile) + "\" height=\"" + n(tile) + "\" rx=\"" + n(tileRadius) +
                     "\" fill=\"url(#tile)\"/>\n";
    const QByteArray ink = P::ink.name().toLatin1();
    for (int i = 0; i < 3; ++i) {
        const double x = sliderInset + w * sliderX(i);
        svg += "  <line x1=\"" + n(x) + "\" y1=\"" + n(sliderInset + w * sliderEnd) + "\" x2=\"" + n(x) + "\" y2=\"" +
               n(tile - sliderInset - w * sliderEnd) + "\" stroke=\"" + ink + "\" stroke-width=\"" + n(w * sliderPen) +
               "\" stroke-linecap=\"round\"/>\n";
        svg += "  <rect x=\"" + n(x - w * knobWidth / 2) + "\" y=\"" + n(sliderInset + w * sliderKnobs[i] - w * knobHeight / 2) +
               "\" width=\"" + n(w * knobWidth) + "\" height=\"" + n(w * knobHeight) + "\" rx=\"" + n(w * knobHeight / 2) +
               "\" fill=\"" + ink + "\"/>\n";
    }
    return svg + "</svg>\n";
}

void paintNoteListIcon(QPainter& p, const QRectF& r, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double w = r.width();
    p.setPen(QPen(color, w * 0.09, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        const double y = r.top() + w * (0.2 + 0.22 * i);
        p.drawLine(QPointF(r.left() + w * 0.05, y), QPointF(r.left() + w * (i == 2 ? 0.4 : 0.55), y));
    }
    // The note: a stem with a flag and a head.
    const QPointF stemTop(r.left() + w * 0.8, r.top() + w * 0.12);
    const QPointF stemBottom(r.left() + w * 0.8, r.top() + w * 0.78);
    p.drawLine(stemTop, stemBottom);
    p.drawLine(stemTop, QPointF(stemTop.x() + w * 0.16, stemTop.y() + w * 0.12));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(stemBottom.x() - w * 0.1, stemBottom.y()), w * 0.13, w * 0.1);
    p.restore();
}

void paintDocumentDownIcon(QPainter& p, const QRectF& r, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double w = r.width();
    const double h = r.height();
    QPainterPath page;
    const double fold = w * 0.25;
    page.moveTo(r.left() + w * 0.15, r.top());
    page.lineTo(r.right() - w * 0.15 - fold, r.top());
    page.lineTo(r.right() - w * 0.15, r.top() + fold);
    page.lineTo(r.right() - w * 0.15, r.bottom());
    page.lineTo(r.left() + w * 0.15, r.bottom());
    page.closeSubpath();
    p.setPen(QPen(color, w * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(page);
    const double cx = r.center().x();
    p.drawLine(QPointF(cx, r.top() + h * 0.3), QPointF(cx, r.top() + h * 0.75));
    p.drawLine(QPointF(cx - w * 0.15, r.top() + h * 0.6), QPointF(cx, r.top() + h * 0.75));
    p.drawLine(QPointF(cx + w * 0.15, r.top() + h * 0.6), QPointF(cx, r.top() + h * 0.75));
    p.restore();
}

void paintArrowRight(QPainter& p, const QRectF& r, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double y = r.center().y();
    p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    p.drawLine(QPointF(r.right() - r.width() * 0.4, r.top() + r.height() * 0.1), QPointF(r.right(), y));
    p.drawLine(QPointF(r.right() - r.width() * 0.4, r.bottom() - r.height() * 0.1), QPointF(r.right(), y));
    p.restore();
}

QString levelText(double db)
{
    return std::abs(db) < 0.05 ? QStringLiteral("0.0") : formatFixed("%.1f", db);
}

QString gainText(double db)
{
    return (std::abs(db) < 0.05 ? QStringLiteral("0.0") : formatFixed("%+.1f", db)) + QStringLiteral(" dB");
}

QString dialogStyle()
{
    return QStringLiteral(
               "QMessageBox, QDialog { background: %1; }"
               "QLabel { color: %2; font-size: 13px; }"
               "QPushButton { background: %3; color: %2; border: 1px solid rgba(255, 255, 255, 31); border-radius: 16px;"
               " min-height: 30px; padding: 0 18px; font-weight: bold; }"
               "QPushButton:focus { border: 2px solid %4; }"
               "QPushButton#suggested { background: %4; color: %5; }")
        .arg(P::panel.name(), P::text.name(), P::chip.name(), P::accent.name(), P::ink.name());
}

} // namespace trimly
