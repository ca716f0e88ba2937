#include "app/Desktop.h"

#include "Paths.h"
#include "app/Handlers.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace trimly {

namespace {

// A file URL that carries the path's own bytes, also those that are not UTF-8.
QUrl fileUrl(const QString& path)
{
    return QUrl::fromEncoded("file://" + pathBytes(path).toPercentEncoding("/"), QUrl::StrictMode);
}

// Without the file-manager service: the folder opened by the desktop's
// default application for folders, never Z Trimly itself (which takes
// folders too, and would open the project's folder as stems).
void openFolderOf(const QString& path)
{
    const QString folder = parentOf(path);
    if (const auto app = defaultHandler(QStringLiteral("inode/directory"))) {
        const QStringList command = commandFor(*app, folder);
        if (!command.isEmpty())
            QProcess::startDetached(command.first(), command.mid(1), folder);
    }
}

} // namespace

QString pathOfFileUrl(const QUrl& url)
{
    return pathFromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

void revealInFileManager(const QString& path)
{
    // The freedesktop file-manager interface selects the item; asked
    // asynchronously, since a hung service would block for 25 seconds.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return openFolderOf(path);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{fileUrl(path).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* w) {
        if (w->isError())
            openFolderOf(path);
        w->deleteLater();
    });
}

void sendNotification(const QString& title, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.ztrimly.ZTrimly"));
    call << QStringLiteral("Z Trimly") << uint(0) << QStringLiteral("org.ztrimly.ZTrimly") << title << body << QStringList() << hints
         << int(-1);
    bus.asyncCall(call, 5000);
}

void openWithDefaultApplication(const QString& path)
{
    QDesktopServices::openUrl(fileUrl(path));
}

} // namespace trimly
