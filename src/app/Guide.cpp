#include "app/Guide.h"

#include "Engine.h"
#include "app/Style.h"

#include <algorithm>

#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace trimly {

std::vector<std::pair<QString, QString>> guideItems()
{
    return {
        {QStringLiteral("Studio One / Fender Studio Pro"),
         pick(QStringLiteral("Choose the .song file."), QStringLiteral(".song dosyasını seç."))},
        {QStringLiteral("REAPER"), pick(QStringLiteral("Choose the .rpp file."), QStringLiteral(".rpp dosyasını seç."))},
        {QStringLiteral("Ableton Live 9–12"),
         pick(QStringLiteral("Choose the .als file."), QStringLiteral(".als dosyasını seç."))},
        {QStringLiteral("Ardour 3–8"),
         pick(QStringLiteral("Ardour: choose the .ardour file in the session folder."),
              QStringLiteral("Ardour: oturum klasöründeki .ardour dosyasını seç."))},
        {QStringLiteral("Bitwig / Cubase 14+ / Nuendo"),
         pick(QStringLiteral("Export as DAWproject with audio included, or use an audio folder."),
              QStringLiteral("Sesler dahil DAWproject olarak dışa aktar ya da ses klasörü kullan."))},
        {QStringLiteral("Logic Pro / GarageBand"),
         pick(QStringLiteral("Logic: File > Export > All Tracks as Audio Files. Turn Normalize off. Then choose the folder."),
              QStringLiteral("Logic: File > Export > All Tracks as Audio Files. Normalize kapalı. Sonra klasörü seç."))},
        {QStringLiteral("Pro Tools"),
         pick(QStringLiteral("Select tracks > Export Clips as Files, or Bounce Tracks. Choose the folder."),
              QStringLiteral("Kanalları Bounce Tracks ya da Export Clips as Files ile aktar, klasörü seç."))},
        {QStringLiteral("FL Studio"),
         pick(QStringLiteral("Export WAV with Split mixer tracks. FL faders stop at about +5.6 dB."),
              QStringLiteral("WAV dışa aktarırken Split mixer tracks seç. FL fader'ı yaklaşık +5.6 dB'de biter."))},
        {pick(QStringLiteral("Cubase older, Reason, Luna, DP, others"), QStringLiteral("Eski Cubase, Reason, Luna, DP, diğerleri")),
         pick(QStringLiteral("Export each track as audio from the same start point, choose the folder."),
              QStringLiteral("Her kanalı aynı başlangıçtan ses olarak dışa aktar, klasörü seç."))},
    };
}

namespace {
constexpr int gap = 6;   // between the button and the panel
}

GuidePanel::GuidePanel(QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), scroll(new QScrollArea(this)), content(new QWidget)
{
    setAttribute(Qt::WA_NoMouseReplay);
    setFixedWidth(430);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);   // inside the outline
    outer->addWidget(scroll);
    // On a short screen the entries scroll; they never shrink or overlap.
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 4px 2px 4px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 46); border-radius: 4px; min-height: 28px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(9);
    scroll->setWidget(content);
    rebuild();
}

void GuidePanel::rebuild()
{
    QLayout* layout = content->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& [name, instruction] : guideItems()) {
        auto* entry = new QWidget(content);
        auto* column = new QVBoxLayout(entry);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* title = new QLabel(name, entry);
        title->setFont(systemFont(12, QFont::Bold));
        title->setStyleSheet(QStringLiteral("color: %1;").arg(P::accent.name()));
        auto* text = new QLabel(instruction, entry);
        text->setFont(systemFont(12));
        text->setWordWrap(true);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(P::text.name()));
        column->addWidget(title);
        column->addWidget(text);
        layout->addWidget(entry);
    }
    // Which Z Trimly this is, for a report or a question.
    auto* version = new QLabel(QStringLiteral("Z Trimly " ZTRIMLY_VERSION), content);
    version->setFont(systemFont(10));
    version->setStyleSheet(QStringLiteral("color: %1;").arg(P::dim.name()));
    layout->addWidget(version);
    layout->activate();
}

int GuidePanel::wholeHeight() const
{
    // The entries wrapped at the panel's width, and its outline; measured
    // with the fonts and style they are shown with.
    content->ensurePolished();
    for (QWidget* child : content->findChildren<QWidget*>())
        child->ensurePolished();
    content->layout()->invalidate();
    return content->layout()->totalHeightForWidth(width() - 2) + 2;
}

QRect GuidePanel::placement(const QRect& anchor, const QRect& area) const
{
    const int whole = wholeHeight();
    const int below = area.bottom() + 1 - (anchor.bottom() + 1 + gap);
    const int above = anchor.top() - gap - area.top();
    int height = whole;
    bool up = false;
    if (whole > below) {
        up = whole <= above || above > below;
        height = std::min(whole, std::max(up ? above : below, 0));
    }
    const int x = std::clamp(anchor.center().x() - width() / 2, area.left(), std::max(area.left(), area.right() + 1 - width()));
    const int y = up ? anchor.top() - gap - height : anchor.bottom() + 1 + gap;
    return QRect(x, y, width(), height);
}

void GuidePanel::showBelow(QWidget* anchor, QRect area)
{
    rebuild();
    if (area.isNull())
        area = anchor->screen() ? anchor->screen()->availableGeometry() : QRect(QPoint(), QSize(100000, 100000));
    const QRect global(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QRect at = placement(global, area);
    setFixedHeight(at.height());
    // A scroll bar only when the entries do not fit: one left from a shorter
    // screen would narrow them, and they would no longer fit.
    scroll->setVerticalScrollBarPolicy(at.height() >= wholeHeight() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    move(at.topLeft());
    scroll->verticalScrollBar()->setValue(0);
    show();
}

void GuidePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), P::panel);
    p.setPen(QPen(white(0.10), 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void GuidePanel::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}

} // namespace trimly
