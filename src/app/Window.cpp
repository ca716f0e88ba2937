#include "app/Window.h"

#include "app/Desktop.h"
#include "app/Handlers.h"
#include "app/Main.h"
#include "app/Style.h"
#include "Paths.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace trimly {

namespace {
constexpr QSize leastSize{920, 620};
// Room for a window manager's frame before it is known.
constexpr QSize frameGuess{16, 48};
} // namespace

Window::Window(Model& model, bool scrolls)
    : model(model), view(new Main(model, scrolls, this)),
      quit(new QAction(pick(QStringLiteral("Quit Z Trimly"), QStringLiteral("Z Trimly'den Çık")), this))
{
    retitle();
    connect(&model, &Model::changed, this, &Window::retitle);
    setAcceptDrops(true);
    setWindowIcon(logoIcon());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    setMinimumSize(leastSize);
    resize(960, 720);
    // A copy is opened with the user's DAW (or file manager), never with Z
    // Trimly again, even where it is listed as a handler of the type.
    view->desktop = {revealInFileManager, [](const QString& path) { openWithOtherApplication(path); }};

    // Ctrl+Q quits from any state: popups through the shortcut, modal panels
    // (where the window's shortcuts do not reach) through the filter.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &Window::requestQuit, Qt::QueuedConnection);
    askToStopWriting = [this] {
        // In the window's own look: its logo, its colours and its buttons.
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Z Trimly"),
                        pick(QStringLiteral("A new copy is being written. Stop it and quit? Nothing of it is kept."),
                             QStringLiteral("Yeni bir kopya yazılıyor. Durdurup çıkılsın mı? Ondan hiçbir şey kalmaz.")),
                        QMessageBox::NoButton, this);
        box.setIconPixmap(logoIcon().pixmap(QSize(48, 48), devicePixelRatioF()));
        box.setStyleSheet(dialogStyle());
        QPushButton* stop = box.addButton(pick(QStringLiteral("Stop and Quit"), QStringLiteral("Durdur ve Çık")), QMessageBox::DestructiveRole);
        QPushButton* keep = box.addButton(pick(QStringLiteral("Keep Writing"), QStringLiteral("Yazmaya Devam Et")), QMessageBox::RejectRole);
        keep->setObjectName(QStringLiteral("suggested"));
        box.setDefaultButton(keep);
        box.setEscapeButton(keep);
        asked = &box;
        box.exec();
        return box.clickedButton() == stop;
    };
    notify = sendNotification;
    connect(&model, &Model::changed, this, &Window::watchWrite);
    // A question about a write that has ended has no answer left to give.
    connect(&model, &Model::changed, this, [this] {
        if (asked && !(this->model.busy && this->model.applying))
            asked->reject();
    });
    addAction(quit);
    qApp->installEventFilter(this);
}

void Window::watchWrite()
{
    if (model.busy && model.applying) {
        if (!writing.isValid())
            writing.start();
        return;
    }
    if (!writing.isValid())
        return;
    const qint64 took = writing.elapsed();
    writing.invalidate();
    // Told only when the user is elsewhere and the wait was long.
    if (took < notifyAfterMs || isActiveWindow() || !notify || (model.stopped && !model.output))
        return;
    const QString body = model.error ? *model.error : view->messageText();
    notify(model.error ? pick(QStringLiteral("Z Trimly: the new copy was not written"), QStringLiteral("Z Trimly: yeni kopya yazılamadı"))
                       : pick(QStringLiteral("Z Trimly: the new copy is ready"), QStringLiteral("Z Trimly: yeni kopya hazır")),
           body);
}

bool Window::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && QApplication::activeModalWidget()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Q)) {
            quit->trigger();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool Window::mayQuit()
{
    // Only a write in progress is worth a question: an analysis just stops,
    // and the proof of a written copy ends soon.
    if (model.busy && model.applying && !model.checking()) {
        // Ctrl+Q on the question itself is a yes.
        if (asking)
            return true;
        asking = true;
        const bool stop = !askToStopWriting || askToStopWriting();
        asking = false;
        // Keep Writing, or a write that ended while the question was up:
        // the window stays, with the result of the write.
        if (!stop)
            return false;
    }
    model.cancel();
    return true;
}

bool Window::requestQuit()
{
    if (!mayQuit())
        return false;
    QApplication::quit();
    return true;
}

void Window::closeEvent(QCloseEvent* event)
{
    if (mayQuit())
        event->accept();
    else
        event->ignore();
}

void Window::fitToScreen(bool centre)
{
    const QScreen* on = screen();
    if (!on)
        return;
    const QRect area = on->availableGeometry();
    QSize frame = frameGeometry().size() - size();
    if (frame.isNull())
        frame = frameGuess;
    const QSize room = (area.size() - frame).expandedTo(QSize(1, 1));
    const QSize least = leastSize.boundedTo(room);
    view->setMinimumSize(least);
    setMinimumSize(least);
    resize(size().boundedTo(room));
    if (centre)
        move(area.left() + (area.width() - width() - frame.width()) / 2, area.top() + (area.height() - height() - frame.height()) / 2);
}

void Window::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Snapshots are drawn at the window's own size, whatever the screen.
    if (testAttribute(Qt::WA_DontShowOnScreen) || !windowHandle())
        return;
    fitToScreen();
    if (!screenWatch)
        screenWatch = connect(windowHandle(), &QWindow::screenChanged, this, [this] { fitToScreen(); });
}

void Window::retitle()
{
    setWindowTitle(windowTitleFor(model.path));
}

void Window::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        view->setDropHighlight(true);
    }
}

void Window::dragLeaveEvent(QDragLeaveEvent* event)
{
    view->setDropHighlight(false);
    QWidget::dragLeaveEvent(event);
}

void Window::dropEvent(QDropEvent* event)
{
    view->setDropHighlight(false);
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    const QString path = pathOfFileUrl(urls.first());
    QMetaObject::invokeMethod(&model, [m = &model, path] { m->load(path); }, Qt::QueuedConnection);
}

QString windowTitleFor(const std::optional<QString>& path)
{
    const QString product = QStringLiteral("Z Trimly");
    return path ? readable(lastComponent(*path)) + QStringLiteral(" — ") + product : product;
}

} // namespace trimly
