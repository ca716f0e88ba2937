#include "app/Widgets.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace trimly {

Pill::Pill(const QString& title, bool wide, QWidget* parent) : QAbstractButton(parent), wide(wide)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Pill::setOn(bool value)
{
    if (on == value)
        return;
    on = value;
    update();
}

QSize Pill::sizeHint() const
{
    const double w = QFontMetricsF(systemFont(12, QFont::Bold)).horizontalAdvance(text());
    return {int(std::ceil(w)) + 2 * (wide ? 30 : 16), 32};
}

void Pill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Disabled buttons are drawn at 35 % opacity.
    p.setOpacity(isEnabled() ? 1.0 : 0.35);
    paintPill(p, rect(), text(), on);
}

TextView::TextView(const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), textFont(font), color(color)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TextView::setText(const QString& text)
{
    if (content == text)
        return;
    content = text;
    updateGeometry();
    update();
}

void TextView::setColor(const QColor& c)
{
    color = c;
    update();
}

void TextView::setFont(const QFont& font)
{
    textFont = font;
    updateGeometry();
    update();
}

void TextView::setElide(Qt::TextElideMode mode)
{
    elide = mode;
    setSizePolicy(mode == Qt::ElideNone ? QSizePolicy::Preferred : QSizePolicy::Ignored, QSizePolicy::Fixed);
    updateGeometry();
}

void TextView::setMaxLines(int lines)
{
    maxLines = lines;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(lines > 1);
    setSizePolicy(policy);
    updateGeometry();
}

int TextView::lineCount(int width) const
{
    const QFontMetricsF m(textFont);
    const QRectF needed = m.boundingRect(QRectF(0, 0, std::max(width, 1), 1e6), Qt::TextWordWrap, content);
    return std::clamp(int(std::ceil(needed.height() / m.lineSpacing() - 0.01)), 1, maxLines);
}

int TextView::heightForWidth(int width) const
{
    const QFontMetricsF m(textFont);
    return int(std::ceil(m.height() + (lineCount(width) - 1) * m.lineSpacing()));
}

QSize TextView::sizeHint() const
{
    const QFontMetricsF m(textFont);
    return {int(std::ceil(m.horizontalAdvance(content))) + 2, int(std::ceil(m.height()))};
}

QSize TextView::minimumSizeHint() const
{
    return elide == Qt::ElideNone ? sizeHint() : QSize(20, sizeHint().height());
}

void TextView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (maxLines > 1) {
        p.setFont(textFont);
        p.setPen(color);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, content);
        return;
    }
    paintText(p, rect(), content, textFont, color, Qt::AlignLeft | Qt::AlignVCenter, elide);
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintCard(p, cardRect(rect()));
}

Icon::Icon(QSize size, Painter paint, QWidget* parent) : QWidget(parent), painter(std::move(paint))
{
    setFixedSize(size);
}

void Icon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    painter(p, rect());
}

Badge::Badge(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Badge::setText(const QString& text)
{
    content = text;
    updateGeometry();
    update();
}

QSize Badge::sizeHint() const
{
    const double w = QFontMetricsF(systemFont(10, QFont::Bold, 1)).horizontalAdvance(content);
    return {int(std::ceil(w)) + 18, 20};
}

void Badge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(P::gold, 0.12));
    p.drawRoundedRect(rect(), 10, 10);
    paintText(p, rect(), content, systemFont(10, QFont::Bold, 1), P::gold, Qt::AlignCenter);
}

Spinner::Spinner(QWidget* parent) : QWidget(parent), timer(new QTimer(this))
{
    setFixedSize(34, 34);
    timer->setInterval(80);
    connect(timer, &QTimer::timeout, this, [this] {
        step = (step + 1) % 12;
        update();
    });
}

void Spinner::showEvent(QShowEvent*)
{
    timer->start();
}

void Spinner::hideEvent(QHideEvent*)
{
    timer->stop();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 12; ++i) {
        const int age = (step - i + 12) % 12;
        p.setPen(QPen(withAlpha(P::text, 1.0 - age / 13.0), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -9), QPointF(0, -15));
        p.rotate(30);
    }
}

} // namespace trimly
