#include "app/Delegate.h"

#include "app/Desktop.h"
#include "app/Main.h"
#include "app/Snapshot.h"
#include "app/Style.h"
#include "Paths.h"

#include <QAction>
#include <QBuffer>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QThreadPool>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QPalette>
#include <QScreen>
#include <QTranslator>
#include <QWindow>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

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

bool isSnapshot(const QStringList& args)
{
    return args.size() >= 4 && args[1] == QLatin1String("--snapshot");
}

std::optional<QString> handedOverPath(const QStringList& args)
{
    // Files opened from the desktop arrive as the one argument.
    if (args.size() == 2 && !args[1].startsWith(QLatin1String("--")))
        return args[1];
    return std::nullopt;
}

namespace {

void darkPalette(QApplication& app)
{
    QPalette p;
    p.setColor(QPalette::Window, P::bg);
    p.setColor(QPalette::WindowText, P::text);
    p.setColor(QPalette::Base, P::ink);
    p.setColor(QPalette::AlternateBase, P::panel);
    p.setColor(QPalette::Text, P::text);
    p.setColor(QPalette::Button, P::chip);
    p.setColor(QPalette::ButtonText, P::text);
    p.setColor(QPalette::Highlight, P::accent);
    p.setColor(QPalette::HighlightedText, P::ink);
    p.setColor(QPalette::ToolTipBase, P::panel);
    p.setColor(QPalette::ToolTipText, P::text);
    p.setColor(QPalette::PlaceholderText, P::dim);
    app.setPalette(p);
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

void installQtTranslation()
{
    if (pick(QStringLiteral("en"), QStringLiteral("tr")) != QLatin1String("tr"))
        return;
    auto* qt = new QTranslator(qApp);
    if (qt->load(QStringLiteral("qtbase_tr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
}

int runApplication(int& argc, char** argv, const QStringList& args)
{
    const bool snapshot = isSnapshot(args);
    if (snapshot) {
        // Refused before anything is read: the image must never replace the project.
        if (const auto refusal = snapshotRefusal(args[2], args[3])) {
            const QByteArray text = pathBytes(*refusal + QLatin1Char('\n'));
            std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
            return 1;
        }
    }
    // Snapshots render without a screen when there is none.
    if (snapshot && !hasDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Z Trimly"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.ztrimly.ZTrimly"));
    QApplication::setWindowIcon(logoIcon());
    QApplication::setStyle(QStringLiteral("Fusion"));
    darkPalette(app);
    installQtTranslation();

    Model model;
    Window window(model, !snapshot);

    if (snapshot) {
        const QString project = args[2];
        const QString png = args[3];
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        model.load(project);
        QTimer::singleShot(6000, Qt::PreciseTimer, &app, [&window, png] {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            window.grab().save(&buffer, "PNG");
            writeImageFile(png, bytes);   // a failed write is ignored; it leaves nothing partial
            // Ends now, whatever the analysis is doing: a background job cannot hold the process.
            std::fflush(nullptr);
            std::_Exit(0);
        });
        return app.exec();
    }

    window.fitToScreen(true);
    window.show();
    window.raise();
    window.activateWindow();
    if (const auto path = handedOverPath(args))
        QTimer::singleShot(0, &model, [&model, path = *path] { model.load(path); });
    const int status = app.exec();
    // A job still running is stopped and waited for: it removes what it began.
    model.cancel();
    QThreadPool::globalInstance()->waitForDone();
    return status;
}

} // namespace trimly
