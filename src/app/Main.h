// The main view: header, toolbar, filter tiles, central card (drop zone or
// channel table) and footer, all drawn from the Model. It only builds and
// wires; every control calls one model operation.
#pragma once

#include "app/Model.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QAction;
class QLineEdit;
class QMenu;
class QStackedLayout;

namespace trimly {

class Pill;
class TextView;
class Badge;
class Icon;
class FilterTile;
class ChannelTable;
class GuidePanel;
class ProgressBar;

// What the desktop does with a written copy; replaceable in tests.
struct DesktopActions {
    std::function<void(const QString&)> reveal;   // show it selected in the file manager
    std::function<void(const QString&)> open;     // open it with its default application
};

class Main : public QWidget {
    Q_OBJECT
public:
    Main(Model& model, bool scrolls, QWidget* parent = nullptr);
    void refresh();   // re-reads the model

    DesktopActions desktop;

    // For tests: the parts whose state follows the model.
    Pill* applyButton() const { return apply; }
    Pill* openButton() const { return openProject; }
    QMenu* openMenu() const { return menu; }
    // The open menu's recent projects, listed as it opens.
    QList<QAction*> recentActions() const { return recent; }
    void refreshRecent() { listRecent(); }
    QAction* projectAction() const { return chooseProject; }   // Ctrl+O
    QAction* folderAction() const { return chooseFolder; }     // Ctrl+Shift+O
    Pill* guideButton() const { return guideToggle; }
    Pill* targetButton(int i) const { return targets[size_t(i)]; }
    // The fourth target: any value from -96 to 0 in the measure's unit, put
    // to work with Return; the last one typed is remembered between runs.
    QLineEdit* customTarget() const { return custom; }
    Pill* measureButton() const { return measurePill; }
    QMenu* measureMenu() const { return measures; }
    QAction* measureAction(Measure m) const { return measureActions[size_t(m)]; }
    TextView* targetLabel() const { return targetTitle; }
    TextView* subtitleLabel() const { return subtitle; }
    // The cover over the central card while a job runs: what it does, a
    // bar, how far it is, and CANCEL.
    QWidget* busyCover() const { return cover; }
    ProgressBar* progressBar() const { return bar; }
    TextView* progressText() const { return progressCount; }
    Pill* cancelButton() const { return cancel; }
    Pill* revealButton() const { return reveal; }
    // PLAN: a menu to copy the plan (as TSV) or export it (CSV or JSON).
    Pill* planButton() const { return planPill; }
    QAction* copyPlanAction() const { return copyPlan; }
    QAction* exportPlanAction() const { return exportPlan; }
    // Where Export plan… writes; replaceable so tests never block on a dialog.
    std::function<std::optional<QString>(const QString& suggested)> saveTo;
    Pill* openOutputButton() const { return openOutput; }
    QWidget* faderMaxBox() const { return faderMax; }
    QWidget* automationBox() const { return automationSwitch; }
    Pill* automationButton(int i) const { return automationPills[size_t(i)]; }   // 0 SKIP, 1 FOLLOW
    QWidget* tilesRow() const { return tiles; }
    QWidget* dropZone() const { return drop; }
    ChannelTable* table() const { return channelTable; }
    FilterTile* tile(int i) const { return tileViews[size_t(i)]; }
    GuidePanel* guidePanel() const { return guide; }
    TextView* projectName() const { return name; }
    Badge* kindBadge() const { return badge; }
    TextView* messageLine() const { return line1; }   // the first line, or the error
    QString messageText() const;
    // The central card's title: the drop hint, or what an empty plan means.
    TextView* cardTitle() const { return dropTitle; }
    // The outline shown while files are dragged over the window.
    void setDropHighlight(bool on);
    bool dropHighlighted() const { return dropping; }
    void refreshProgress();   // re-reads the model's progress only

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;   // page keys scroll the table from anywhere
    void resizeEvent(QResizeEvent* event) override;  // below the least size, the gaps give way

private:
    QWidget* buildHeader();
    QWidget* buildToolbar();
    QWidget* buildTiles();
    QWidget* buildCentral();
    QWidget* buildFooter();

    Model& model;
    bool scrolls;
    bool dropping = false;
    std::array<Pill*, 3> targets{};
    QLineEdit* custom = nullptr;
    void takeCustomTarget();
    void listRecent();
    QList<QAction*> recent;   // the menu's recent entries, with their separator
    TextView* targetTitle = nullptr;
    TextView* subtitle = nullptr;   // under the product name, left out where the header has no room
    QWidget* header = nullptr;
    QWidget* product = nullptr;
    Pill* measurePill = nullptr;
    QMenu* measures = nullptr;
    std::array<QAction*, 3> measureActions{};
    QWidget* cover = nullptr;
    QWidget* blank = nullptr;
    TextView* progressTitle = nullptr;
    TextView* progressCount = nullptr;
    ProgressBar* bar = nullptr;
    Pill* cancel = nullptr;
    TextView* name = nullptr;
    Badge* badge = nullptr;
    QWidget* faderMax = nullptr;
    std::array<Pill*, 2> faderPills{};
    QWidget* automationSwitch = nullptr;   // projects: AUTOMATION: SKIP / FOLLOW
    TextView* automationLabel = nullptr;
    std::array<Pill*, 2> automationPills{};
    Pill* guideToggle = nullptr;
    Pill* openProject = nullptr;
    QMenu* menu = nullptr;
    QAction* chooseProject = nullptr;
    QAction* chooseFolder = nullptr;
    QWidget* tiles = nullptr;
    std::array<FilterTile*, 4> tileViews{};
    QStackedLayout* centralStack = nullptr;
    QWidget* drop = nullptr;
    Icon* dropIcon = nullptr;
    TextView* dropTitle = nullptr;
    ChannelTable* channelTable = nullptr;
    TextView* line1 = nullptr;
    TextView* line2 = nullptr;
    Pill* apply = nullptr;
    Pill* reveal = nullptr;
    Pill* planPill = nullptr;
    QMenu* planMenu = nullptr;
    QAction* copyPlan = nullptr;
    QAction* exportPlan = nullptr;
    Pill* openOutput = nullptr;
    GuidePanel* guide = nullptr;
    std::vector<std::function<void()>> repick;   // texts picked again on every refresh
};

} // namespace trimly
