#include "app/Application.h"

#include "app/Model.h"
#include "app/Snapshot.h"
#include "app/Style.h"
#include "app/Window.h"
#include "Paths.h"

#include <QApplication>
#include <QBuffer>
#include <QLibraryInfo>
#include <QPalette>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace trimly {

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
    // The window's class (WM_CLASS) is the application name: the desktop
    // entry's StartupWMClass names it.
    QApplication::setApplicationName(QStringLiteral("ztrimly"));
    QApplication::setApplicationDisplayName(QStringLiteral("Z Trimly"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.ztrimly.ZTrimly"));
    QApplication::setWindowIcon(logoIcon());
    QApplication::setStyle(QStringLiteral("Fusion"));
    darkPalette(app);
    installQtTranslation();

    Model model;
    model.remembers = !snapshot;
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
