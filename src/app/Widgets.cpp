#include "app/Widgets.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace trimly {

Pill::Pill(const QString& title, bool wide, QWidget* parent) : QAbstractButton(parent), wide(wide)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

bool pressOnReturn(QAbstractButton& button, QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    if (!event->isAutoRepeat() && button.isEnabled())
        button.click();
    event->accept();
    return true;
}

void Pill::keyPressEvent(QKeyEvent* event)
{
    if (!pressOnReturn(*this, event))
        QAbstractButton::keyPressEvent(event);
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
    if (showsFocus(*this))
        paintFocusRing(p, rect(), height() / 2.0);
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
    setAccessibleName(text);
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

void TextView::setElide(Qt::TextElideMode mode, int least)
{
    elide = mode;
    shortest = least;
    // Without a least width the layout decides alone; with one, the text asks
    // for its width and gives way down to that.
    const auto horizontal = mode != Qt::ElideNone && shortest == 0 ? QSizePolicy::Ignored : QSizePolicy::Preferred;
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(horizontal);
    setSizePolicy(policy);
    updateGeometry();
}

void TextView::setMaxLines(int lines)
{
    maxLines = std::max(lines, 1);
    // Wrapped text grows downwards to the height its width asks for.
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(maxLines > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(maxLines > 1);
    setSizePolicy(policy);
    updateGeometry();
}

QStringList TextView::wrap(int width) const
{
    const QFontMetricsF metrics(textFont);
    if (maxLines == 1)
        return {elide == Qt::ElideNone ? content : metrics.elidedText(content, elide, width)};
    QString text = content;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, textFont);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        if (int(lines.size()) == maxLines - 1 && line.textStart() + line.textLength() < text.size()) {
            // The last line there is room for: the rest of the text, elided.
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        QString shown = text.mid(line.textStart(), line.textLength());
        while (!shown.isEmpty() && shown.back().isSpace())
            shown.chop(1);
        lines << shown;
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

int TextView::heightForWidth(int width) const
{
    const QFontMetricsF m(textFont);
    return int(std::ceil(m.height() + double(wrap(width).size() - 1) * m.lineSpacing()));
}

QSize TextView::sizeHint() const
{
    const QFontMetricsF m(textFont);
    return {int(std::ceil(m.horizontalAdvance(content))) + 2, int(std::ceil(m.height()))};
}

QSize TextView::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    if (elide == Qt::ElideNone)
        return hint;
    return {shortest > 0 ? std::min(hint.width(), shortest) : 20, hint.height()};
}

void TextView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (maxLines == 1) {
        paintText(p, rect(), content, textFont, color, Qt::AlignLeft | Qt::AlignVCenter, elide);
        return;
    }
    // The block of lines, centred vertically when there is room to spare.
    const QFontMetricsF m(textFont);
    const QStringList shown = wrap(width());
    const double block = m.height() + double(shown.size() - 1) * m.lineSpacing();
    double baseline = std::max(0.0, (height() - block) / 2) + m.ascent();
    p.setFont(textFont);
    p.setPen(color);
    for (const QString& line : shown) {
        p.drawText(QPointF(0, baseline), line);
        baseline += m.lineSpacing();
    }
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
    setAccessibleName(text);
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

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent), timer(new QTimer(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(8);
    timer->setInterval(30);
    connect(timer, &QTimer::timeout, this, [this] {
        step = (step + 1) % 100;
        update();
    });
}

void ProgressBar::setValue(int done, int total)
{
    if (done == doneCount && total == totalCount)
        return;
    doneCount = done;
    totalCount = total;
    if (totalCount > 0)
        timer->stop();
    else if (isVisible())
        timer->start();
    setAccessibleDescription(totalCount > 0 ? QStringLiteral("%1 / %2").arg(done).arg(total) : QString());
    update();
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF r = rect();
    const double radius = r.height() / 2;
    p.setBrush(P::ink);
    p.drawRoundedRect(r, radius, radius);
    p.setBrush(P::accent);
    if (totalCount > 0) {
        const double part = std::clamp(double(doneCount) / totalCount, 0.0, 1.0);
        if (part > 0)
            p.drawRoundedRect(QRectF(r.left(), r.top(), std::max(r.height(), r.width() * part), r.height()), radius, radius);
    } else {
        // A quarter of the width, sweeping from left to right.
        const double w = r.width() / 4;
        const double x = r.left() - w + (r.width() + w) * step / 100.0;
        p.setClipRect(r);
        p.drawRoundedRect(QRectF(x, r.top(), w, r.height()), radius, radius);
    }
}

void ProgressBar::showEvent(QShowEvent*)
{
    if (totalCount == 0)
        timer->start();
}

void ProgressBar::hideEvent(QHideEvent*)
{
    timer->stop();
}

} // namespace trimly
