#include "app/Window.h"

#include "app/Desktop.h"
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
    view->desktop = {revealInFileManager, openWithDefaultApplication};

    // Ctrl+Q quits from any state: popups through the shortcut, modal panels
    // (where the window's shortcuts do not reach) through the filter.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &Window::requestQuit, Qt::QueuedConnection);
    askToStopWriting = [this] {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Z Trimly"),
                        pick(QStringLiteral("A new copy is being written. Stop it and quit? Nothing of it is kept."),
                             QStringLiteral("Yeni bir kopya yazılıyor. Durdurup çıkılsın mı? Ondan hiçbir şey kalmaz.")),
                        QMessageBox::NoButton, this);
        QPushButton* stop = box.addButton(pick(QStringLiteral("Stop and Quit"), QStringLiteral("Durdur ve Çık")), QMessageBox::DestructiveRole);
        QPushButton* keep = box.addButton(pick(QStringLiteral("Keep Writing"), QStringLiteral("Yazmaya Devam Et")), QMessageBox::RejectRole);
        box.setDefaultButton(keep);
        box.setEscapeButton(keep);
        box.exec();
        return box.clickedButton() == stop;
    };
    addAction(quit);
    qApp->installEventFilter(this);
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
        // The write may have ended while the question was up.
        if (!stop && model.busy)
            return false;
    }
    model.cancel();
    return true;
}

void Window::requestQuit()
{
    if (mayQuit())
        QApplication::quit();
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
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void Window::dropEvent(QDropEvent* event)
{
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
