// The DAW guide: what to hand to the tool from each DAW.
#pragma once

#include <QFrame>
#include <QRect>
#include <QString>

class QScrollArea;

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
    // Opens under the anchor's bottom edge, or over its top edge when only
    // there is room for the whole panel; when neither side has it, on the
    // side with more room, as high as that room, its entries scrolled. It
    // stays inside `area` (global coordinates; the anchor's screen's free
    // area when not given).
    void showBelow(QWidget* anchor, QRect area = {});
    // Where the panel goes for an anchor (global rectangle) within `area`.
    QRect placement(const QRect& anchor, const QRect& area) const;
    QScrollArea* scroller() const { return scroll; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int wholeHeight() const;
    QScrollArea* scroll;
    QWidget* content;
};

} // namespace trimly
