// The application's one window, whose content is the main view, and its title.
#pragma once

#include "app/Model.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;

namespace trimly {

class Main;

// The top-level window: accepts dropped files, quits the application on
// close and on Ctrl+Q from any state, open panels included. On a screen,
// its least size fits the screen's free area.
class Window : public QWidget {
public:
    Window(Model& model, bool scrolls);
    Main* main() const { return view; }
    QAction* quitAction() const { return quit; }

    // The least size, 920 x 620, bounded by the free area of the screen the
    // window is on (less its frame); the window shrinks to fit as well and,
    // with `centre`, is placed in the middle of that area.
    void fitToScreen(bool centre = false);

    // Quits, unless a new copy is being written and the user, asked, keeps
    // it going; a running job is stopped first (it leaves nothing behind).
    // Whether it quit.
    bool requestQuit();
    // The question asked before stopping a write; replaceable in tests. It
    // closes by itself, as a no, when the write ends while it is open.
    std::function<bool()> askToStopWriting;
    QDialog* question() const { return asked; }

    // A write that took longer than `notifyAfterMs` and ends while the
    // window is not active is told through the desktop's notifications
    // (title, body); replaceable in tests.
    std::function<void(const QString&, const QString&)> notify;
    int notifyAfterMs = 10000;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void retitle();
    // Whether the window may go: asks while a copy is being written, and
    // stops the running job once it may.
    bool mayQuit();
    bool asking = false;
    QPointer<QDialog> asked;
    void watchWrite();
    QElapsedTimer writing;   // started when a write starts

    Model& model;
    Main* view;
    QAction* quit;
    QMetaObject::Connection screenWatch;
};

// "Live Mix.rpp — Z Trimly" for a project, "Z Trimly" without one.
QString windowTitleFor(const std::optional<QString>& path);

} // namespace trimly
