#include "app/Main.h"

#include "app/Guide.h"
#include "app/Style.h"
#include "app/FilterTile.h"
#include "app/Table.h"
#include "app/Widgets.h"
#include "Kinds.h"
#include "Paths.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>
#include <QStyle>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace trimly {

namespace {
// A row whose gaps give way, down to `tightest`, before any item has to
// shrink below its least width.
class GivingRow : public QHBoxLayout {
public:
    GivingRow(QWidget* parent, int loose, int tightest) : QHBoxLayout(parent), loose(loose), tightest(tightest)
    {
        QHBoxLayout::setSpacing(loose);
    }

    void setGeometry(const QRect& r) override
    {
        const QMargins m = contentsMargins();
        int least = 0, items = 0;
        for (int i = 0; i < count(); ++i)
            if (QLayoutItem* item = itemAt(i); !item->isEmpty()) {
                least += item->minimumSize().width();
                ++items;
            }
        int gap = loose;
        if (items > 1)
            gap = std::clamp((r.width() - m.left() - m.right() - least) / (items - 1), tightest, loose);
        if (gap != spacing())
            QHBoxLayout::setSpacing(gap);
        QHBoxLayout::setGeometry(r);
    }

private:
    int loose;
    int tightest;
};
// The look of the window's small menus.
QString menuStyle()
{
    return QStringLiteral(
               "QMenu { background: %1; color: %2; border: 1px solid rgba(255, 255, 255, 26); border-radius: 6px; padding: 5px; }"
               "QMenu::item { padding: 7px 16px; border-radius: 4px; }"
               "QMenu::item:selected { background: %3; color: %4; }")
        .arg(P::panel.name(), P::text.name(), P::accent.name(), P::ink.name());
}

// The veil over the central card while a job runs: the table behind it
// dimmed, or a blank card.
class Cover : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(P::bg, 0.70));
        p.drawRoundedRect(QRectF(rect()).adjusted(8, 0, -8, -8), 8, 8);
    }
    // Clicks on the dimmed table go nowhere.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

} // namespace

Main::Main(Model& model, bool scrolls, QWidget* parent) : QWidget(parent), model(model), scrolls(scrolls)
{
    setMinimumSize(920, 620);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(buildHeader());
    column->addWidget(buildToolbar());
    column->addWidget(buildTiles());
    column->addWidget(buildCentral(), 1);
    column->addWidget(buildFooter());

    guide = new GuidePanel(this);
    connect(guide, &GuidePanel::closed, this, [this] { this->model.setGuide(false); });
    connect(&model, &Model::changed, this, &Main::refresh);
    connect(&model, &Model::progressed, this, &Main::refreshProgress);
    refresh();
}

QWidget* Main::buildHeader()
{
    header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    row->addWidget(new Icon(QSize(52, 52), [](QPainter& p, const QRectF& r) { paintLogo(p, r); }, header));

    auto* title = new QWidget(header);
    auto* lines = new QVBoxLayout(title);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    const QFont heavy = titleFont(27);
    product = new Icon(QSize(int(QFontMetricsF(heavy).horizontalAdvance(QStringLiteral("Z-TRIMLY"))) + 6,
                                   int(QFontMetricsF(heavy).height())),
                             [heavy](QPainter& p, const QRectF& r) {
                                 p.setRenderHint(QPainter::TextAntialiasing);
                                 p.setFont(heavy);
                                 const double z = QFontMetricsF(heavy).horizontalAdvance(QStringLiteral("Z-"));
                                 p.setPen(P::text);
                                 p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Z-"));
                                 p.setPen(P::accent);
                                 p.drawText(r.adjusted(z, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TRIMLY"));
                             },
                             title);
    subtitle = new TextView(systemFont(11, QFont::Bold, 2.5), P::dim, title);
    subtitle->setText(QStringLiteral("AUTOMATIC GAIN STAGING"));
    lines->addWidget(product);
    lines->addWidget(subtitle);
    row->addWidget(title);
    row->addStretch(1);

    // The measure, then its three targets; the label follows the measure.
    measurePill = new Pill(QString(), false, header);
    measures = new QMenu(this);
    measures->setStyleSheet(menuStyle());
    const Measure kinds[3] = {Measure::peak, Measure::truePeak, Measure::loudness};
    for (Measure m : kinds) {
        QAction* action = measures->addAction(QString());
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, m] { model.setMeasure(m); });
        measureActions[size_t(m)] = action;
    }
    connect(measurePill, &Pill::clicked, this, [this] {
        measures->popup(measurePill->mapToGlobal(QPoint(0, measurePill->height() + 4)));
        measures->setActiveAction(measureActions[size_t(model.measure)]);
    });
    repick.push_back([this] {
        measureActions[0]->setText(pick(QStringLiteral("Sample peak (dBFS)"), QStringLiteral("Örnek tepe (dBFS)")));
        measureActions[1]->setText(pick(QStringLiteral("True peak (dBTP)"), QStringLiteral("Gerçek tepe (dBTP)")));
        measureActions[2]->setText(pick(QStringLiteral("Loudness (LUFS)"), QStringLiteral("Ses yüksekliği (LUFS)")));
        measurePill->setToolTip(pick(QStringLiteral("What the target is: sample peak, true peak or loudness"),
                                     QStringLiteral("Hedefin ölçüsü: örnek tepe, gerçek tepe ya da ses yüksekliği")));
        measurePill->setAccessibleName(pick(QStringLiteral("Measure"), QStringLiteral("Ölçü")) + QStringLiteral(" ") +
                                       measureActions[size_t(model.measure)]->text());
    });
    row->addWidget(measurePill);
    targetTitle = new TextView(systemFont(11, QFont::Bold, 2), P::dim, header);
    repick.push_back([this] {
        const Measure m = model.measure;
        targetTitle->setText(m == Measure::peak       ? QStringLiteral("TARGET PEAK")
                             : m == Measure::truePeak ? QStringLiteral("TARGET TRUE PEAK")
                                                      : QStringLiteral("TARGET LOUDNESS"));
        measurePill->setText((m == Measure::peak ? QStringLiteral("dBFS") : m == Measure::truePeak ? QStringLiteral("dBTP") : QStringLiteral("LUFS")) +
                             QStringLiteral(" ▾"));
        for (size_t i = 0; i < measureActions.size(); ++i)
            measureActions[i]->setChecked(i == size_t(m));
    });
    row->addWidget(targetTitle);
    for (int i = 0; i < 3; ++i) {
        Pill* pill = new Pill(QString(), false, header);
        targets[size_t(i)] = pill;
        connect(pill, &Pill::clicked, this, [this, i] { model.setTarget(targetsFor(model.measure)[size_t(i)]); });
        repick.push_back([this, pill, i] {
            const int v = targetsFor(model.measure)[size_t(i)];
            const bool lufs = model.measure == Measure::loudness;
            pill->setText(QString::number(v) + (lufs ? QStringLiteral(" LUFS") : QStringLiteral(" dB")));
            pill->setAccessibleName(targetTitle->text() + QLatin1Char(' ') + pill->text());
            switch (model.measure) {
            case Measure::peak:
                pill->setToolTip(pick(QStringLiteral("Bring every channel's peak to %1 dBFS"), QStringLiteral("Her kanalın tepe seviyesini %1 dBFS'ye getir")).arg(v));
                break;
            case Measure::truePeak:
                pill->setToolTip(pick(QStringLiteral("Bring every channel's true peak to %1 dBTP"), QStringLiteral("Her kanalın gerçek tepesini %1 dBTP'ye getir")).arg(v));
                break;
            case Measure::loudness:
                pill->setToolTip(pick(QStringLiteral("Bring every channel's loudness to %1 LUFS, its true peak kept under -1 dBTP"),
                                      QStringLiteral("Her kanalın ses yüksekliğini %1 LUFS'a getir, gerçek tepesi -1 dBTP'nin altında kalsın")).arg(v));
                break;
            }
        });
        row->addWidget(pill);
    }
    custom = new QLineEdit(header);
    custom->setFixedSize(76, 32);
    custom->setAlignment(Qt::AlignCenter);
    custom->setMaxLength(7);
    custom->setText(QSettings(QStringLiteral("ztrimly"), QStringLiteral("ztrimly")).value(QStringLiteral("customTarget")).toString());
    custom->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid rgba(255, 255, 255, 31); border-radius: 16px;"
                                         " font-weight: bold; font-size: 12px; padding: 0 8px; }"
                                         "QLineEdit:focus { border: 2px solid %3; }"
                                         "QLineEdit[on=\"true\"] { background: %3; color: %4; }"
                                         "QLineEdit:disabled { color: %5; }")
                              .arg(P::chip.name(), P::text.name(), P::accent.name(), P::ink.name(), P::dim.name()));
    connect(custom, &QLineEdit::returnPressed, this, &Main::takeCustomTarget);
    repick.push_back([this] {
        custom->setPlaceholderText(pick(QStringLiteral("other"), QStringLiteral("diğer")));
        const QString unit = model.measure == Measure::loudness ? QStringLiteral("LUFS") : model.measure == Measure::truePeak ? QStringLiteral("dBTP") : QStringLiteral("dBFS");
        custom->setToolTip(pick(QStringLiteral("Any target from -96 to 0 %1; Return to use it"), QStringLiteral("-96 ile 0 %1 arasında herhangi bir hedef; kullanmak için Enter")).arg(unit));
        custom->setAccessibleName(targetTitle->text() + QLatin1Char(' ') + pick(QStringLiteral("other"), QStringLiteral("diğer")));
    });
    row->addWidget(custom);
    return header;
}

void Main::listRecent()
{
    for (QAction* action : recent)
        delete action;
    recent.clear();
    const QStringList paths = recentProjects();
    if (paths.isEmpty())
        return;
    recent << menu->addSeparator();
    for (const QString& path : paths) {
        QAction* action = menu->addAction(readable(lastComponent(path)));
        action->setToolTip(readable(path));
        action->setStatusTip(readable(path));
        action->setEnabled(!model.busy);
        connect(action, &QAction::triggered, this, [this, path] { model.load(path); });
        recent << action;
    }
    menu->setToolTipsVisible(true);
}

void Main::takeCustomTarget()
{
    const QString typed = custom->text().trimmed();
    if (model.typeTarget(typed))
        QSettings(QStringLiteral("ztrimly"), QStringLiteral("ztrimly")).setValue(QStringLiteral("customTarget"), typed);
}

QWidget* Main::buildToolbar()
{
    auto* card = new Card(this);
    card->setFixedHeight(52 + 8);
    // Items 12 apart while there is room; at the least window width a long
    // name would otherwise lose its last readable letters.
    auto* row = new GivingRow(card, 12, 6);
    row->setContentsMargins(cardMargins(14, 0));
    row->addWidget(new Icon(QSize(16, 16), [](QPainter& p, const QRectF& r) { paintNoteListIcon(p, r, P::accent); }, card));
    // The name gives way last: shortened in the middle, never below 160.
    name = new TextView(systemFont(14, QFont::DemiBold), P::dim, card);
    name->setElide(Qt::ElideMiddle, 160);
    row->addWidget(name);
    badge = new Badge(card);
    row->addWidget(badge);
    row->addStretch(1);

    faderMax = new QWidget(card);
    auto* maxRow = new QHBoxLayout(faderMax);
    maxRow->setContentsMargins(0, 0, 0, 0);
    maxRow->setSpacing(12);
    auto* maxLabel = new TextView(systemFont(10, QFont::Bold, 1.5), P::dim, faderMax);
    maxLabel->setText(QStringLiteral("FADER MAX"));
    maxRow->addWidget(maxLabel);
    const int maxima[2] = {6, 12};
    for (int i = 0; i < 2; ++i) {
        Pill* pill = new Pill(QStringLiteral("+%1 dB").arg(maxima[i]), false, faderMax);
        faderPills[size_t(i)] = pill;
        connect(pill, &Pill::clicked, this, [this, v = maxima[i]] { model.setFolderMax(v); });
        pill->setAccessibleName(QStringLiteral("FADER MAX ") + pill->text());
        repick.push_back([pill, v = maxima[i]] {
            pill->setToolTip(pick(QStringLiteral("Let the fader list go up to +%1 dB"),
                                  QStringLiteral("Fader listesi en çok +%1 dB'ye çıksın")).arg(v));
        });
        maxRow->addWidget(pill);
    }
    row->addWidget(faderMax);

    // Next to it, for projects: whether automated tracks are left untouched
    // or their volume automation follows the fader.
    automationSwitch = new QWidget(card);
    auto* autoRow = new QHBoxLayout(automationSwitch);
    autoRow->setContentsMargins(0, 0, 0, 0);
    autoRow->setSpacing(12);
    automationLabel = new TextView(systemFont(10, QFont::Bold, 1.5), P::dim, automationSwitch);
    autoRow->addWidget(automationLabel);
    const Automation modes[2] = {Automation::skip, Automation::follow};
    for (int i = 0; i < 2; ++i) {
        Pill* pill = new Pill(QString(), false, automationSwitch);
        automationPills[size_t(i)] = pill;
        connect(pill, &Pill::clicked, this, [this, m = modes[i]] { model.setAutomation(m); });
        repick.push_back([pill, i] {
            pill->setToolTip(i == 0 ? pick(QStringLiteral("Leave tracks with volume automation untouched"),
                                           QStringLiteral("Ses otomasyonlu kanallara dokunma"))
                                    : pick(QStringLiteral("Move every point of the volume automation with the fader"),
                                           QStringLiteral("Ses otomasyonunun her noktasını fader'la birlikte taşı")));
        });
        autoRow->addWidget(pill);
    }
    row->addWidget(automationSwitch);

    guideToggle = new Pill(QString(), false, card);
    connect(guideToggle, &Pill::clicked, this, [this] { model.setGuide(!model.guide); });
    repick.push_back([this] {
        guideToggle->setToolTip(pick(QStringLiteral("What to choose or export in each DAW"),
                                     QStringLiteral("Her DAW'da neyin seçileceği ya da dışa aktarılacağı")));
    });
    row->addWidget(guideToggle);

    // OPEN PROJECT offers a project file or a folder of tracks; the two
    // entries' shortcuts work anywhere in the window.
    chooseProject = new QAction(this);
    chooseProject->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(chooseProject, &QAction::triggered, this, [this] { model.choose(Choice::project); });
    chooseFolder = new QAction(this);
    chooseFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    connect(chooseFolder, &QAction::triggered, this, [this] { model.choose(Choice::folder); });
    addAction(chooseProject);
    addAction(chooseFolder);
    menu = new QMenu(this);
    menu->setStyleSheet(menuStyle());
    menu->addAction(chooseProject);
    menu->addAction(chooseFolder);
    // The recent projects under them, read again each time the menu opens.
    connect(menu, &QMenu::aboutToShow, this, &Main::listRecent);
    repick.push_back([this] {
        chooseProject->setText(pick(QStringLiteral("Project file…"), QStringLiteral("Proje dosyası…")));
        chooseFolder->setText(pick(QStringLiteral("Folder of tracks…"), QStringLiteral("Kanal klasörü…")));
        openProject->setToolTip(pick(QStringLiteral("Choose a project file (Ctrl+O) or a folder of exported tracks (Ctrl+Shift+O)"),
                                     QStringLiteral("Proje dosyası (Ctrl+O) ya da dışa aktarılmış kanalların klasörünü (Ctrl+Shift+O) seç")));
    });
    openProject = new Pill(QString(), false, card);
    connect(openProject, &Pill::clicked, this, [this] {
        // Under the button, its right edges aligned, the first entry ready for Return.
        const QPoint at(openProject->width() - menu->sizeHint().width(), openProject->height() + 4);
        menu->popup(openProject->mapToGlobal(at));
        menu->setActiveAction(chooseProject);
    });
    row->addWidget(openProject);
    return card;
}

QWidget* Main::buildTiles()
{
    tiles = new QWidget(this);
    auto* row = new QHBoxLayout(tiles);
    // Each tile leaves 4 on either side for its card's shadow: 12 between cards.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12 - 8);
    const Filter order[4] = {Filter::all, Filter::ready, Filter::limit, Filter::skipped};
    for (int i = 0; i < 4; ++i) {
        tileViews[size_t(i)] = new FilterTile(model, order[i], tiles);
        row->addWidget(tileViews[size_t(i)], 1);
    }
    return tiles;
}

QWidget* Main::buildCentral()
{
    auto* card = new Card(this);
    auto* outer = new QVBoxLayout(card);
    outer->setContentsMargins(cardMargins(0, 0));
    // The pages and, over them while a job runs, the cover: one cell.
    auto* area = new QWidget(card);
    auto* cell = new QGridLayout(area);
    cell->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);
    auto* holder = new QWidget(area);
    centralStack = new QStackedLayout(holder);
    cell->addWidget(holder, 0, 0);

    drop = new QWidget(holder);
    auto* column = new QVBoxLayout(drop);
    column->setSpacing(10);
    column->addStretch(1);
    dropIcon = new Icon(QSize(34, 40), [](QPainter& p, const QRectF& r) { paintDocumentDownIcon(p, r, P::accent); }, drop);
    column->addWidget(dropIcon, 0, Qt::AlignHCenter);
    dropTitle = new TextView(systemFont(15, QFont::DemiBold), P::text, drop);
    column->addWidget(dropTitle, 0, Qt::AlignHCenter);
    auto* formats = new TextView(systemFont(12), P::dim, drop);
    formats->setText(QStringLiteral("Studio One / Fender Studio Pro (.song)  •  REAPER (.rpp)  •  Ableton Live (.als)  •  DAWproject"));
    column->addWidget(formats, 0, Qt::AlignHCenter);
    auto* others = new TextView(systemFont(12), P::dim, drop);
    repick.push_back([others] {
        others->setText(pick(QStringLiteral("Logic Pro, Pro Tools, Cubase, FL Studio and others: drop a folder of exported tracks."),
                             QStringLiteral("Logic Pro, Pro Tools, Cubase, FL Studio ve diğerleri: dışa aktardığın kanalların klasörünü bırak.")));
    });
    column->addWidget(others, 0, Qt::AlignHCenter);
    auto* save = new TextView(systemFont(12), P::gold, drop);
    repick.push_back([save] {
        save->setText(pick(QStringLiteral("Save and close the project in your DAW first."),
                           QStringLiteral("Önce DAW'ında kaydet ve projeyi kapat.")));
    });
    column->addWidget(save, 0, Qt::AlignHCenter);
    column->addStretch(1);
    centralStack->addWidget(drop);

    channelTable = new ChannelTable(model, scrolls, holder);
    centralStack->addWidget(channelTable);
    blank = new QWidget(holder);
    centralStack->addWidget(blank);

    // What the job does, in a panel of its own in the middle of the cover.
    cover = new Cover(area);
    auto* centre = new QVBoxLayout(cover);
    auto* box = new Card(cover);
    box->setFixedWidth(440);
    centre->addStretch(1);
    centre->addWidget(box, 0, Qt::AlignHCenter);
    centre->addStretch(1);
    auto* busy = new QVBoxLayout(box);
    busy->setContentsMargins(cardMargins(28, 22));
    busy->setSpacing(12);
    progressTitle = new TextView(systemFont(15, QFont::DemiBold), P::text, box);
    busy->addWidget(progressTitle, 0, Qt::AlignHCenter);
    bar = new ProgressBar(box);
    busy->addWidget(bar);
    progressCount = new TextView(systemFont(12), P::text, box);
    busy->addWidget(progressCount, 0, Qt::AlignHCenter);
    cancel = new Pill(QString(), false, box);
    connect(cancel, &Pill::clicked, this, [this] { model.cancel(); });
    repick.push_back([this] {
        cancel->setText(pick(QStringLiteral("CANCEL"), QStringLiteral("İPTAL")));
        cancel->setToolTip(pick(QStringLiteral("Stop; nothing is written"), QStringLiteral("Durdur; hiçbir şey yazılmaz")));
        bar->setAccessibleName(pick(QStringLiteral("Progress"), QStringLiteral("İlerleme")));
    });
    busy->addSpacing(4);
    busy->addWidget(cancel, 0, Qt::AlignHCenter);
    cell->addWidget(cover, 0, 0);
    cover->raise();
    cover->hide();
    return card;
}

QWidget* Main::buildFooter()
{
    auto* footer = new QWidget(this);
    footer->setMinimumHeight(40);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* message = new QWidget(footer);
    auto* lines = new QVBoxLayout(message);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    line1 = new TextView(systemFont(12), P::text, message);
    line2 = new TextView(systemFont(12), P::dim, message);
    line1->setElide(Qt::ElideRight);
    line2->setElide(Qt::ElideMiddle);
    lines->addWidget(line1);
    lines->addWidget(line2);
    row->addWidget(message, 1);

    apply = new Pill(QString(), true, footer);
    apply->setOn(true);
    connect(apply, &Pill::clicked, this, [this] { model.apply(); });
    repick.push_back([this] {
        apply->setToolTip(pick(QStringLiteral("Write a new, adjusted copy beside the original"),
                               QStringLiteral("Orijinalin yanına ayarlanmış yeni bir kopya yaz")));
        reveal->setToolTip(pick(QStringLiteral("Show the new copy in the file manager"),
                                QStringLiteral("Yeni kopyayı dosya yöneticisinde göster")));
        openOutput->setToolTip(pick(QStringLiteral("Open the new copy with its default application"),
                                    QStringLiteral("Yeni kopyayı varsayılan uygulamasıyla aç")));
    });
    reveal = new Pill(QString(), false, footer);
    connect(reveal, &Pill::clicked, this, [this] {
        if (model.output && desktop.reveal)
            desktop.reveal(*model.output);
    });
    openOutput = new Pill(QString(), false, footer);
    openOutput->setOn(true);
    connect(openOutput, &Pill::clicked, this, [this] {
        if (model.output && desktop.open)
            desktop.open(*model.output);
    });
    // The plan as data, in the command line's schema.
    planPill = new Pill(QStringLiteral("PLAN ▾"), false, footer);
    planMenu = new QMenu(this);
    planMenu->setStyleSheet(menuStyle());
    copyPlan = planMenu->addAction(QString());
    exportPlan = planMenu->addAction(QString());
    connect(planPill, &Pill::clicked, this, [this] {
        planMenu->popup(planPill->mapToGlobal(QPoint(0, -planMenu->sizeHint().height() - 4)));
        planMenu->setActiveAction(copyPlan);
    });
    connect(copyPlan, &QAction::triggered, this, [this] {
        QGuiApplication::clipboard()->setText(model.planText(Model::PlanFormat::tsv));
    });
    connect(exportPlan, &QAction::triggered, this, [this] {
        if (!model.path || !saveTo)
            return;
        QString base = lastComponent(*model.path);
        if (const QString ext = extensionOf(base); !ext.isEmpty() && model.kindNow != Kind::folder)
            base.chop(ext.size() + 1);
        if (const auto file = saveTo(parentOf(*model.path) + QLatin1Char('/') + base + QStringLiteral(" - plan.csv")))
            model.exportPlan(*file, file->endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ? Model::PlanFormat::json : Model::PlanFormat::csv);
    });
    saveTo = [this](const QString& suggested) -> std::optional<QString> {
        QFileDialog dialog(window(), pick(QStringLiteral("Export plan"), QStringLiteral("Planı dışa aktar")), suggested);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // A file is never written over: the export refuses a name in use.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setNameFilters({QStringLiteral("CSV (*.csv)"), QStringLiteral("JSON (*.json)")});
        connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
            dialog.setDefaultSuffix(filter.startsWith(QLatin1String("JSON")) ? QStringLiteral("json") : QStringLiteral("csv"));
        });
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    };
    repick.push_back([this] {
        copyPlan->setText(pick(QStringLiteral("Copy plan"), QStringLiteral("Planı kopyala")));
        exportPlan->setText(pick(QStringLiteral("Export plan…"), QStringLiteral("Planı dışa aktar…")));
        planPill->setToolTip(pick(QStringLiteral("Copy the plan, or export it as CSV or JSON"),
                                  QStringLiteral("Planı kopyala ya da CSV veya JSON olarak dışa aktar")));
        planPill->setAccessibleName(QStringLiteral("PLAN"));
    });
    // Keys go left to right: PLAN before the buttons right of it.
    setTabOrder(planPill, reveal);
    setTabOrder(reveal, openOutput);
    setTabOrder(openOutput, apply);
    row->addWidget(planPill);
    row->addWidget(reveal);
    row->addWidget(openOutput);
    row->addWidget(apply);
    return footer;
}

QString Main::messageText() const
{
    return !line2->isHidden() ? line1->text() + QLatin1Char('\n') + line2->text() : line1->text();
}

void Main::refresh()
{
    for (const auto& f : repick)
        f();
    const auto values = targetsFor(model.measure);
    for (size_t i = 0; i < 3; ++i)
        targets[i]->setOn(model.target == values[i]);
    const bool ownTarget = std::find(values.begin(), values.end(), model.target) == values.end();
    if (custom->property("on").toBool() != ownTarget) {
        custom->setProperty("on", ownTarget);
        custom->style()->unpolish(custom);
        custom->style()->polish(custom);
    }
    if (ownTarget && !custom->hasFocus())
        custom->setText(QString::number(model.target));
    custom->setEnabled(!model.busy);

    // Toolbar.
    if (model.path) {
        name->setText(readable(lastComponent(*model.path)));
        name->setColor(P::text);
    } else {
        name->setText(pick(QStringLiteral("No project selected"), QStringLiteral("Henüz proje seçilmedi")));
        name->setColor(P::dim);
    }
    name->setToolTip(model.path ? readable(*model.path) : QString());
    badge->setVisible(model.path && model.kindNow);
    if (model.kindNow)
        badge->setText(kindTitle(*model.kindNow));
    const bool isFolder = model.path && model.kindNow == Kind::folder;
    faderMax->setVisible(isFolder);
    faderPills[0]->setOn(model.folderMax == 6);
    faderPills[1]->setOn(model.folderMax == 12);
    automationSwitch->setVisible(model.path && model.kindNow && !isFolder);
    automationLabel->setText(pick(QStringLiteral("AUTOMATION"), QStringLiteral("OTOMASYON")));
    automationPills[0]->setText(pick(QStringLiteral("SKIP"), QStringLiteral("ATLA")));
    automationPills[1]->setText(pick(QStringLiteral("FOLLOW"), QStringLiteral("İZLE")));
    for (size_t i = 0; i < 2; ++i) {
        automationPills[i]->setAccessibleName(automationLabel->text() + QLatin1Char(' ') + automationPills[i]->text());
        automationPills[i]->setOn(model.automation == (i == 0 ? Automation::skip : Automation::follow));
    }
    guideToggle->setText(pick(QStringLiteral("DAW GUIDE"), QStringLiteral("DAW REHBERİ")));
    openProject->setText(pick(QStringLiteral("OPEN PROJECT"), QStringLiteral("PROJE SEÇ")));
    openProject->setOn(!model.path);

    // Tiles and central card.
    tiles->setVisible(!model.rows.empty());
    for (FilterTile* tile : tileViews)
        tile->refresh();
    // While a job runs, the table stays dimmed under the cover; a first
    // analysis shows the cover on a blank card.
    centralStack->setCurrentWidget(!model.rows.empty() ? static_cast<QWidget*>(channelTable) : model.busy ? blank : drop);
    channelTable->refresh();
    // A project read whole that has no audio track says so where its table
    // would be.
    const bool noTracks = model.path && model.rows.empty() && !model.busy && !model.error;
    dropTitle->setText(noTracks ? pick(QStringLiteral("No audio tracks in this project. MIDI and instrument tracks are not listed."),
                                       QStringLiteral("Bu projede ses kanalı yok. MIDI ve enstrüman kanalları listelenmez."))
                                : pick(QStringLiteral("Drop a project here or press OPEN PROJECT"),
                                       QStringLiteral("Proje dosyasını buraya sürükle ya da PROJE SEÇ'e bas")));
    dropTitle->setColor(noTracks ? P::gold : P::text);
    const bool hadFocus = cover->isAncestorOf(QApplication::focusWidget());
    cover->setVisible(model.busy);
    if (model.busy) {
        refreshProgress();
        // Keys that pressed a control now disabled go on to CANCEL.
        const QWidget* focus = QApplication::focusWidget();
        if (focus && isAncestorOf(focus) && !focus->isEnabled())
            cancel->setFocus(Qt::TabFocusReason);
    }
    else if (hadFocus)
        focusNextChild();

    // Footer message.
    if (model.error) {
        line1->setText(*model.error);
        line1->setColor(model.stopped ? P::gold : P::red);
        line1->setFont(systemFont(12));
        line1->setMaxLines(3);
        line2->setVisible(false);
    } else if (!model.output) {
        line1->setText(isFolder ? pick(QStringLiteral("New audio copies and a fader list are created; set the faders from the list."),
                                       QStringLiteral("Yeni ses kopyaları ve fader listesi oluşur; fader'ları listeye göre ayarla."))
                                : pick(QStringLiteral("The fader moves opposite to the clip gain, so your balance stays."),
                                       QStringLiteral("Clip Gain ne kadar değişirse Fader tersi kadar değişir; mix dengesi korunur.")));
        line1->setColor(P::text);
        line1->setFont(systemFont(12));
        line1->setMaxLines(1);
        line2->setText(pick(QStringLiteral("Your original project is never changed; a new copy is created."),
                            QStringLiteral("Orijinal proje değişmez, yeni bir kopya oluşturulur.")));
        line2->setVisible(true);
    } else {
        line1->setText(QStringLiteral("✓ ") + QString::number(model.count) +
                       pick(model.count == 1 ? QStringLiteral(" channel adjusted") : QStringLiteral(" channels adjusted"),
                            QStringLiteral(" kanal ayarlandı")) +
                       (model.verified ? QStringLiteral(" · ") + pick(QStringLiteral("verified"), QStringLiteral("doğrulandı")) : QString()));
        line1->setColor(P::green);
        line1->setFont(systemFont(12, QFont::Bold));
        line1->setMaxLines(1);
        line2->setText(pick(QStringLiteral("New copy: "), QStringLiteral("Yeni kopya: ")) + readable(lastComponent(*model.output)));
        line2->setVisible(true);
    }

    // Actions.
    const bool written = model.output.has_value();
    planPill->setVisible(!model.rows.empty());
    planPill->setEnabled(!model.busy);
    reveal->setVisible(written);
    openOutput->setVisible(written);
    apply->setVisible(!written);
    reveal->setText(pick(QStringLiteral("SHOW IN FOLDER"), QStringLiteral("KLASÖRDE GÖSTER")));
    openOutput->setText(model.kindNow == Kind::folder ? pick(QStringLiteral("OPEN FOLDER"), QStringLiteral("KLASÖRÜ AÇ"))
                                                      : pick(QStringLiteral("OPEN PROJECT FILE"), QStringLiteral("PROJEYİ AÇ")));
    apply->setText(model.busy ? pick(QStringLiteral("WORKING…"), QStringLiteral("ÇALIŞIYOR…"))
                              : pick(QStringLiteral("APPLY"), QStringLiteral("UYGULA")));
    const bool anyEligible = std::any_of(model.rows.begin(), model.rows.end(), [](const Row& r) { return !r.skip; });
    apply->setEnabled(!model.busy && anyEligible);
    // What cannot act while a job runs looks it.
    for (Pill* p : targets)
        p->setEnabled(!model.busy);
    for (Pill* p : faderPills)
        p->setEnabled(!model.busy);
    for (Pill* p : automationPills)
        p->setEnabled(!model.busy);
    measurePill->setEnabled(!model.busy);
    openProject->setEnabled(!model.busy);
    chooseProject->setEnabled(!model.busy);
    chooseFolder->setEnabled(!model.busy);
    for (FilterTile* tile : tileViews)
        tile->setEnabled(!model.busy);
    for (Pill* p : {reveal, openOutput, apply, guideToggle, openProject})
        p->updateGeometry();

    // The guide follows the model both ways.
    if (model.guide && !guide->isVisible())
        guide->showBelow(guideToggle);
    else if (!model.guide && guide->isVisible())
        guide->hide();
    update();
}

void Main::refreshProgress()
{
    const std::optional<Progress>& now = model.progress;
    const bool writing = now && now->stage == Progress::Stage::writing;
    progressTitle->setText(model.checking() ? pick(QStringLiteral("Checking the new copy…"), QStringLiteral("Yeni kopya doğrulanıyor…"))
                           : writing      ? pick(QStringLiteral("Writing the new copy…"), QStringLiteral("Yeni kopya yazılıyor…"))
                           : model.applying ? pick(QStringLiteral("Preparing the new copy…"), QStringLiteral("Yeni kopya hazırlanıyor…"))
                                          : pick(QStringLiteral("Reading project…"), QStringLiteral("Proje okunuyor…")));
    bar->setValue(now ? now->done : 0, now ? now->total : 0);
    QString count;
    if (now && now->total > 0) {
        const QString of = pick(QStringLiteral("%1 of %2"), QStringLiteral("%1 / %2")).arg(now->done).arg(now->total);
        count = model.checking() ? pick(QStringLiteral("Checked: "), QStringLiteral("Doğrulanan: ")) + of
                : writing      ? pick(QStringLiteral("Written: "), QStringLiteral("Yazılan: ")) + of
                               : pick(QStringLiteral("Measured: "), QStringLiteral("Ölçülen: ")) + of;
    }
    progressCount->setText(count);
    // The proof of a written copy is not stopped: the copy is already there.
    cancel->setEnabled(!model.checking());
    progressCount->setVisible(!count.isEmpty());
}

void Main::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool page = key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End;
    if (page && channelTable->isVisible() && channelTable->scrollByKey(event))
        return event->accept();
    if (key == Qt::Key_Escape && model.busy) {
        model.cancel();
        return event->accept();
    }
    QWidget::keyPressEvent(event);
}

void Main::resizeEvent(QResizeEvent* event)
{
    // Only a screen too small for 920 x 620 makes the window smaller: the
    // margins and gaps then shrink before the table does.
    const bool tight = width() < 920 || height() < 620;
    layout()->setContentsMargins(tight ? QMargins(12, 10, 12, 10) : QMargins(20, 20, 20, 20));
    layout()->setSpacing(tight ? 8 : 12);
    // Narrower still (a 2x scale on a screen 1600 pixels wide), the targets
    // need the subtitle's room: it goes rather than being cut.
    const int room = width() - layout()->contentsMargins().left() - layout()->contentsMargins().right();
    const int wider = std::max(0, subtitle->sizeHint().width() - product->sizeHint().width());
    const int need = header->sizeHint().width() + (subtitle->isHidden() ? wider : 0);
    subtitle->setHidden(room < need);
    QWidget::resizeEvent(event);
}

void Main::setDropHighlight(bool on)
{
    if (dropping == on)
        return;
    dropping = on;
    update();
}

void Main::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), P::bg);
    QRadialGradient glow(QPointF(0, 0), 520);
    glow.setColorAt(0, withAlpha(P::accent, 0.10));
    glow.setColorAt(1, withAlpha(P::accent, 0.0));
    p.fillRect(rect(), glow);
    if (dropping) {
        // Something is dragged over the window: it takes the drop.
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), withAlpha(P::accent, 0.06));
        p.setPen(QPen(P::accent, 2, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(5, 5, -5, -5), 12, 12);
    }
}

} // namespace trimly
