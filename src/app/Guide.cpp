#include "app/Guide.h"

#include "Engine.h"
#include "app/Style.h"

#include <QLabel>
#include <QPainter>
#include <QScreen>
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

GuidePanel::GuidePanel(QWidget* parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_NoMouseReplay);
    setFixedWidth(430);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(9);
    rebuild();
}

void GuidePanel::rebuild()
{
    QLayout* layout = this->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& [name, instruction] : guideItems()) {
        auto* entry = new QWidget(this);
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
    auto* version = new QLabel(QStringLiteral("Z Trimly " ZTRIMLY_VERSION), this);
    version->setFont(systemFont(10));
    version->setStyleSheet(QStringLiteral("color: %1;").arg(P::dim.name()));
    layout->addWidget(version);
    adjustSize();
}

void GuidePanel::showBelow(QWidget* anchor)
{
    rebuild();
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, anchor->height() + 6));
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    }
    move(at);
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
