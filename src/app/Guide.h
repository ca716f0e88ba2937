// The DAW guide: what to hand to the tool from each DAW.
#pragma once

#include <QFrame>
#include <QString>

#include <utility>
#include <vector>

namespace trimly {

// The eight (DAW name, instruction) entries, picked in the user's language now.
std::vector<std::pair<QString, QString>> guideItems();

// The panel, a popup 430 wide on the `panel` colour. It replays no mouse
// press when it closes, so the press on its own button that closes it does
// not open it again.
class GuidePanel : public QFrame {
    Q_OBJECT
public:
    explicit GuidePanel(QWidget* parent = nullptr);
    void rebuild();                       // re-picks the texts
    void showBelow(QWidget* anchor);      // opens under the anchor's bottom edge

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;
};

} // namespace trimly
