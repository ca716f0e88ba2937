#include "app/Table.h"

#include "app/Style.h"
#include "app/Widgets.h"

#include <QAbstractListModel>
#include <QKeyEvent>
#include <QListView>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace trimly {

QString filterLabel(Filter f)
{
    switch (f) {
    case Filter::all: return pick(QStringLiteral("TOTAL CHANNELS"), QStringLiteral("TOPLAM KANAL"));
    case Filter::ready: return pick(QStringLiteral("READY"), QStringLiteral("HAZIR"));
    case Filter::limit: return pick(QStringLiteral("FADER LIMIT"), QStringLiteral("FADER SINIRI"));
    case Filter::skipped: return pick(QStringLiteral("SKIPPED"), QStringLiteral("ATLANAN"));
    }
    return {};
}

QColor filterTint(Filter f)
{
    switch (f) {
    case Filter::all: return P::text;
    case Filter::ready: return P::green;
    case Filter::limit: return P::gold;
    case Filter::skipped: return P::red;
    }
    return P::text;
}

Filter rowState(const Row& row)
{
    return row.skip ? Filter::skipped : row.limited ? Filter::limit : Filter::ready;
}

ColumnRects columns(const QRectF& line)
{
    const QRectF inner = line.adjusted(14, 0, -14, 0);
    const double fixed = 22 + 90 + 130 + 100 + 140 + 120 + 5 * 10;
    const double a = std::max(0.0, inner.width() - fixed);
    double x = inner.left();
    auto slot = [&](double w, double gap = 10) {
        const QRectF r(x, line.top(), w, line.height());
        x += w + gap;
        return r;
    };
    ColumnRects c;
    c.check = slot(14, 8);
    c.a = slot(a);
    c.v = slot(90);
    c.b = slot(130);
    c.c = slot(100);
    c.d = slot(140);
    c.e = slot(120);
    return c;
}

bool hasCheck(const Row& row)
{
    return !row.skip || isLeftByChoice(row);
}

void paintLevelView(QPainter& p, const QRectF& rect, double before, double after, double target, const QColor& color)
{
    constexpr double low = -60, high = 6;   // room for a peak above full scale
    const QRectF track(rect.left() + 2, rect.center().y() - 3, rect.width() - 4, 6);
    auto xOf = [&](double db) { return track.left() + (std::clamp(db, low, high) - low) / (high - low) * track.width(); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.07));
    p.drawRoundedRect(track, 3, 3);
    // The move, from the level before to the level after.
    const double from = xOf(before), to = xOf(after);
    QRectF bar(std::min(from, to), track.top(), std::max(std::abs(to - from), 2.0), track.height());
    p.setBrush(withAlpha(color, 0.55));
    p.drawRoundedRect(bar, 3, 3);
    p.setBrush(color);
    p.drawEllipse(QPointF(to, track.center().y()), 3.5, 3.5);
    // The target.
    if (std::isfinite(target)) {
        p.setPen(QPen(P::accent, 1.5));
        const double t = xOf(target);
        p.drawLine(QPointF(t, rect.center().y() - 8), QPointF(t, rect.center().y() + 8));
    }
    p.restore();
}

namespace {

void paintCheck(QPainter& p, const QRectF& slot, bool on)
{
    const QRectF box(slot.left(), slot.center().y() - 7, 14, 14);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(on ? P::accent : white(0.35), 1.2));
    p.setBrush(on ? P::accent : Qt::transparent);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    if (on) {
        QPen tick(P::ink, 2);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        p.setPen(tick);
        const QPointF points[3] = {box.topLeft() + QPointF(3.5, 7.2), box.topLeft() + QPointF(6, 9.8), box.topLeft() + QPointF(10.6, 4.4)};
        p.drawPolyline(points, 3);
    }
    p.restore();
}

} // namespace

namespace {

QFont rowFont()
{
    return systemFont(13);
}

void paintStatus(QPainter& p, const QRectF& slot, const Row& row)
{
    const Filter state = rowState(row);
    const QString text = filterLabel(state);
    const double w = QFontMetricsF(systemFont(10, QFont::Bold)).horizontalAdvance(text) + 18;
    paintCapsule(p, QRectF(slot.right() - w, slot.center().y() - 10, w, 20), text, filterTint(state));
}

} // namespace

void paintRow(QPainter& p, const QRectF& rect, const Row& row, bool odd, double target)
{
    if (odd)
        p.fillRect(rect, white(0.03));
    const ColumnRects c = columns(rect);
    if (hasCheck(row))
        paintCheck(p, c.check, !row.skip);
    if (row.skip) {
        const QRectF inner = rect.adjusted(14, 0, -14, 0);
        const QRectF status(inner.right() - 120, rect.top(), 120, rect.height());
        const QFont reasonFont = systemFont(12);
        const double reasonWidth = QFontMetricsF(reasonFont).horizontalAdvance(*row.skip) + 2;
        const QRectF reason(status.left() - 10 - reasonWidth, rect.top(), reasonWidth, rect.height());
        paintText(p, QRectF(c.a.left(), rect.top(), std::max(0.0, reason.left() - 10 - c.a.left()), rect.height()),
                  row.name, rowFont(), P::dim, Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideRight);
        paintText(p, reason, *row.skip, reasonFont, P::dim);
        paintStatus(p, status, row);
        return;
    }
    const double change = decibels(row.k);
    paintText(p, c.a, row.name, rowFont(), P::text, Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideMiddle);
    paintLevelView(p, c.v, row.peak, row.peak + change, target, filterTint(rowState(row)));
    paintValuePair(p, c.b, levelText(row.peak), levelText(row.peak + change), P::text, rowFont());
    QFont bold = rowFont();
    bold.setBold(true);
    paintText(p, c.c, gainText(change), bold, P::accent, Qt::AlignCenter);
    paintValuePair(p, c.d, levelText(decibels(row.old)), levelText(decibels(row.fresh)), P::gold, rowFont());
    paintStatus(p, c.e, row);
}

QString levelTitle(Measure measure)
{
    switch (measure) {
    case Measure::peak: return QStringLiteral("PEAK (dB)");
    case Measure::truePeak: return QStringLiteral("TRUE PEAK (dB)");
    case Measure::loudness: return QStringLiteral("LUFS");
    }
    return {};
}

QString followedText()
{
    return pick(QStringLiteral("its volume automation moves opposite to the clip gain"),
                QStringLiteral("ses otomasyonu klip kazancının tersine kayıyor"));
}

QString rowSummary(const Row& row, Measure measure)
{
    const QString state = filterLabel(rowState(row));
    if (row.skip)
        return row.name + QStringLiteral(": ") + state + QStringLiteral(", ") + *row.skip;
    const double change = decibels(row.k);
    const QString arrow = QStringLiteral(" → ");
    return row.name + QStringLiteral(": ") + levelTitle(measure) + QLatin1Char(' ') + levelText(row.peak) + arrow + levelText(row.peak + change) +
           QStringLiteral(", CLIP GAIN ") + gainText(change) + QStringLiteral(", FADER (dB) ") + levelText(decibels(row.old)) +
           arrow + levelText(decibels(row.fresh)) + QStringLiteral(", ") + state +
           (row.followed ? QStringLiteral(", ") + followedText() : QString());
}

// ---- Rows ------------------------------------------------------------------

// The rows of the current filter, for the list view.
class RowsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void reset(std::vector<Row> shown, Measure level)
    {
        beginResetModel();
        rows = std::move(shown);
        measure = level;
        endResetModel();
    }
    const Row& at(int i) const { return rows[size_t(i)]; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        const Row& row = at(index.row());
        if (role == Qt::DisplayRole)
            return row.name;
        if (role == Qt::ToolTipRole) {
            // The name, and why a channel is left alone or held back.
            const std::optional<QString>& why = row.skip ? row.skip : row.note;
            QString tip = why ? row.name + QLatin1Char('\n') + *why : row.name;
            if (row.followed && !row.skip)
                tip += QLatin1Char('\n') + followedText();
            return tip;
        }
        if (role == Qt::AccessibleTextRole)
            return rowSummary(row, measure);
        return {};
    }

private:
    std::vector<Row> rows;
    Measure measure = Measure::peak;
};

namespace {

class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(RowsModel* rows, const Model& model, QObject* parent) : QStyledItemDelegate(parent), rows(rows), model(model) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        p->save();
        p->setRenderHint(QPainter::TextAntialiasing);
        paintRow(*p, option.rect, rows->at(index.row()), index.row() % 2 == 1, model.rowsTarget);
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {400, rowHeight}; }

private:
    RowsModel* rows;
    const Model& model;
};

// The header line of the table; its columns stay over the rows' columns,
// also when a scroll bar takes room at the right.
class TableHeader : public QWidget {
public:
    TableHeader(const Model& model, QWidget* parent) : QWidget(parent), model(model) { setFixedHeight(32); }
    QListView* rows = nullptr;
    const Model& model;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QFont font = systemFont(10, QFont::Bold, 1.5);
        const QScrollBar* bar = rows ? rows->verticalScrollBar() : nullptr;
        const double scrollBar = bar && bar->isVisible() ? bar->width() : 0;
        const ColumnRects c = columns(QRectF(rect()).adjusted(8, 0, -8 - scrollBar, 0));
        paintText(p, c.a, pick(QStringLiteral("CHANNEL"), QStringLiteral("KANAL")), font, P::dim);
        paintText(p, c.v, pick(QStringLiteral("LEVEL"), QStringLiteral("SEVİYE")), font, P::dim, Qt::AlignCenter);
        paintText(p, c.b, levelTitle(model.rowsMeasure), font, P::dim, Qt::AlignCenter);
        paintText(p, c.c, QStringLiteral("CLIP GAIN"), font, P::dim, Qt::AlignCenter);
        paintText(p, c.d, QStringLiteral("FADER (dB)"), font, P::dim, Qt::AlignCenter);
        paintText(p, c.e, pick(QStringLiteral("STATUS"), QStringLiteral("DURUM")), font, P::dim,
                  Qt::AlignRight | Qt::AlignVCenter);
    }
};

// The rows list. There is no current row: the keys scroll the list, and
// the table draws the focus around the rows area.
class RowsView : public QListView {
public:
    RowsView(ChannelTable* table, Model& model, RowsModel* rows, QWidget* parent) : QListView(parent), table(table), model(model), rows(rows) {}

protected:
    // A click on a row's box takes the track in or out.
    void mousePressEvent(QMouseEvent* event) override
    {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && event->button() == Qt::LeftButton) {
            const Row& row = rows->at(index.row());
            const QRectF box = columns(visualRect(index)).check.adjusted(-6, 0, 6, 0);
            if (hasCheck(row) && box.contains(event->position())) {
                const QString uid = row.uid;
                model.setIncluded(uid, !model.isIncluded(uid));
                return event->accept();
            }
        }
        QListView::mousePressEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!table->scrollByKey(event))
            QListView::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QListView::focusInEvent(event);
        table->update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QListView::focusOutEvent(event);
        table->update();
    }

private:
    ChannelTable* table;
    Model& model;
    RowsModel* rows;
};

// Snapshot mode: the first nine matching rows, no scroll bar.
class StillRows : public QWidget {
public:
    StillRows(Model& model, QWidget* parent) : QWidget(parent), model(model) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        int line = 0;
        for (const Row& row : model.rows) {
            if (!matches(model.filter, row))
                continue;
            if (line == ChannelTable::snapshotRows)
                break;
            paintRow(p, QRectF(0, line * rowHeight, width(), rowHeight), row, line % 2 == 1, model.rowsTarget);
            ++line;
        }
    }

private:
    Model& model;
};

} // namespace

ChannelTable::ChannelTable(Model& model, bool scrolls, QWidget* parent) : QWidget(parent), model(model), scrolls(scrolls)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new TableHeader(model, this);
    layout->addWidget(header);
    auto* area = new QWidget(this);
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(8, 0, 8, 8);
    if (scrolls) {
        rowsModel = new RowsModel(this);
        view = new RowsView(this, model, rowsModel, area);
        view->setModel(rowsModel);
        view->setItemDelegate(new RowDelegate(rowsModel, model, view));
        view->setUniformItemSizes(true);
        view->setFrameShape(QFrame::NoFrame);
        view->setSelectionMode(QAbstractItemView::NoSelection);
        view->setFocusPolicy(Qt::StrongFocus);
        view->setAccessibleName(pick(QStringLiteral("Channels"), QStringLiteral("Kanallar")));
        view->setToolTip(pick(QStringLiteral("The channels of the project; arrows, Page Up and Page Down scroll them"),
                              QStringLiteral("Projenin kanalları; oklar, Page Up ve Page Down kaydırır")));
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->setMouseTracking(true);
        view->viewport()->setAutoFillBackground(false);
        view->setStyleSheet(QStringLiteral(
            "QListView { background: transparent; }"
            "QScrollBar:vertical { background: transparent; width: 10px; margin: 4px 2px 4px 0; }"
            "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 46); border-radius: 4px; min-height: 28px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
        areaLayout->addWidget(view);
        header->rows = view;
        connect(view->verticalScrollBar(), &QScrollBar::rangeChanged, header, [header] { header->update(); });
    } else {
        still = new StillRows(model, area);
        areaLayout->addWidget(still);
    }
    layout->addWidget(area, 1);
}

void ChannelTable::refresh()
{
    if (rowsModel) {
        std::vector<Row> shown;
        for (const Row& row : model.rows)
            if (matches(model.filter, row))
                shown.push_back(row);
        rowsModel->reset(std::move(shown), model.rowsMeasure);
    }
    update();
    if (still)
        still->update();
}

bool ChannelTable::scrollByKey(const QKeyEvent* event)
{
    if (!view || event->modifiers() & ~Qt::KeypadModifier)
        return false;
    QScrollBar* bar = view->verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up: bar->setValue(bar->value() - rowHeight); return true;
    case Qt::Key_Down: bar->setValue(bar->value() + rowHeight); return true;
    case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); return true;
    case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); return true;
    case Qt::Key_Home: bar->triggerAction(QAbstractSlider::SliderToMinimum); return true;
    case Qt::Key_End: bar->triggerAction(QAbstractSlider::SliderToMaximum); return true;
    default: return false;
    }
}

void ChannelTable::paintEvent(QPaintEvent*)
{
    // The dark, rounded rows area under the header.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(P::ink);
    const QRectF area = QRectF(rect()).adjusted(8, 32, -8, -8);
    p.drawRoundedRect(area, 8, 8);
    if (view && showsFocus(*view))
        paintFocusRing(p, area, 8);
}

} // namespace trimly
