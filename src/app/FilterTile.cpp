#include "app/FilterTile.h"

#include "app/Style.h"
#include "app/Table.h"
#include "app/Widgets.h"

#include <QKeyEvent>

#include <algorithm>

namespace trimly {

FilterTile::FilterTile(Model& model, Filter filter, QWidget* parent)
    : QAbstractButton(parent), model(model), filter(filter)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    connect(this, &QAbstractButton::clicked, this, [this] {
        this->model.setFilter(this->filter);
        setChecked(this->model.filter == this->filter);   // a click on the current tile keeps it checked
    });
    refresh();
}

void FilterTile::refresh()
{
    setText(filterLabel(filter));
    setAccessibleName(filterLabel(filter) + QStringLiteral(": ") + QString::number(count()));
    switch (filter) {
    case Filter::all: setToolTip(pick(QStringLiteral("List every channel"), QStringLiteral("Bütün kanalları listele"))); break;
    case Filter::ready:
        setToolTip(pick(QStringLiteral("List the channels that will be adjusted"), QStringLiteral("Ayarlanacak kanalları listele")));
        break;
    case Filter::limit:
        setToolTip(pick(QStringLiteral("List the channels whose fader stops at its limit"),
                        QStringLiteral("Fader'ı sınırında duran kanalları listele")));
        break;
    case Filter::skipped:
        setToolTip(pick(QStringLiteral("List the channels left untouched, with the reason"),
                        QStringLiteral("Dokunulmadan bırakılan kanalları nedeniyle listele")));
        break;
    }
    setChecked(model.filter == filter);
    update();
}

void FilterTile::keyPressEvent(QKeyEvent* event)
{
    if (!pressOnReturn(*this, event))
        QAbstractButton::keyPressEvent(event);
}

int FilterTile::count() const
{
    return int(std::count_if(model.rows.begin(), model.rows.end(), [&](const Row& r) { return matches(filter, r); }));
}

void FilterTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect(rect());
    paintCard(p, card);
    // While a job runs the tiles do not filter, and look it.
    p.setOpacity(isEnabled() ? 1.0 : 0.45);
    const QRectF inner = card.adjusted(0, 10, 0, -8);
    const QFont labelFont = systemFont(11, QFont::Bold, 2);
    const QFont countFont = numberFont(28);
    const double labelH = QFontMetricsF(labelFont).height();
    const double countH = QFontMetricsF(countFont).height();
    double y = inner.top() + (inner.height() - (labelH + 4 + countH + 4 + 3)) / 2;
    paintText(p, QRectF(inner.left(), y, inner.width(), labelH), filterLabel(filter), labelFont, P::dim, Qt::AlignCenter);
    y += labelH + 4;
    paintText(p, QRectF(inner.left(), y, inner.width(), countH), QString::number(count()), countFont, filterTint(filter),
              Qt::AlignCenter);
    y += countH + 4;
    p.setPen(Qt::NoPen);
    p.setBrush(model.filter == filter ? P::accent : white(0.08));
    p.drawRoundedRect(QRectF(inner.left() + 16, y, inner.width() - 32, 3), 1.5, 1.5);
    if (showsFocus(*this))
        paintFocusRing(p, card, 12);
}

} // namespace trimly
