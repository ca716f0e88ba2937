#include "app/Portal.h"

#include "app/Desktop.h"
#include "Engine.h"
#include "Kinds.h"
#include "Paths.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QUrl>
#include <QWidget>

namespace {

// One filter of the chooser: a name and its (kind, pattern) pairs; kind 0 is
// a glob pattern.
struct PortalFilter {
    QString name;
    QList<std::pair<uint, QString>> patterns;
};

} // namespace

Q_DECLARE_METATYPE(PortalFilter)
Q_DECLARE_METATYPE(QList<PortalFilter>)

QDBusArgument& operator<<(QDBusArgument& arg, const PortalFilter& filter)
{
    arg.beginStructure();
    arg << filter.name;
    arg.beginArray(qMetaTypeId<std::pair<uint, QString>>());
    for (const auto& [kind, pattern] : filter.patterns) {
        arg.beginStructure();
        arg << kind << pattern;
        arg.endStructure();
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalFilter& filter)
{
    filter = {};
    arg.beginStructure();
    arg >> filter.name;
    arg.beginArray();
    while (!arg.atEnd()) {
        uint kind = 0;
        QString pattern;
        arg.beginStructure();
        arg >> kind >> pattern;
        arg.endStructure();
        filter.patterns.append({kind, pattern});
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

namespace trimly {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");

void registerTypes()
{
    static const bool done = [] {
        qDBusRegisterMetaType<std::pair<uint, QString>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    (void)done;
}

// How the portal knows the window to put its chooser over.
QString parentHandle(QWidget* parent)
{
    if (parent && qGuiApp->platformName() == QLatin1String("xcb"))
        return QStringLiteral("x11:") + QString::number(parent->window()->winId(), 16);
    return {};
}

} // namespace

PortalRequest portalRequest(Choice what, const QString& startFolder)
{
    registerTypes();
    PortalRequest request;
    request.title = openPrompt();
    request.options.insert(QStringLiteral("modal"), true);
    request.options.insert(QStringLiteral("multiple"), false);
    request.options.insert(QStringLiteral("directory"), what == Choice::folder);
    // A path as the portal takes it: its bytes, ending in a zero.
    request.options.insert(QStringLiteral("current_folder"), pathBytes(startFolder) + QByteArray(1, '\0'));
    if (what == Choice::project) {
        PortalFilter projects{pick(QStringLiteral("DAW projects"), QStringLiteral("DAW projeleri")), {}};
        for (const KindInfo& info : kinds())
            if (info.extension) {
                const QString ext = QString::fromLatin1(info.extension);
                projects.patterns.append({0u, QStringLiteral("*.") + ext});
                projects.patterns.append({0u, QStringLiteral("*.") + ext.toUpper()});
            }
        request.options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{projects}));
    }
    return request;
}

bool hasPortalChooser()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const auto registered = bus.interface()->isServiceRegistered(service);
    const auto activatable = bus.interface()->activatableServiceNames();
    if (!(registered.isValid() && registered.value()) && !(activatable.isValid() && activatable.value().contains(service)))
        return false;
    // The portal answers for its file chooser only where a backend gives one.
    QDBusMessage get = QDBusMessage::createMethodCall(service, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.portal.FileChooser") << QStringLiteral("version");
    return bus.call(get, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
}

namespace {

// Hears the one answer of a chooser's request.
class Answer : public QObject {
    Q_OBJECT
public:
    QEventLoop wait;
    std::optional<QString> chosen;

public slots:
    void response(uint code, const QVariantMap& results)
    {
        const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
        if (code == 0 && !uris.isEmpty()) {
            const QUrl url(uris.first());
            if (url.isLocalFile())
                chosen = pathOfFileUrl(url);
        }
        wait.quit();
    }
};

} // namespace

std::optional<std::optional<QString>> runPortalChooser(Choice what, QWidget* parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    PortalRequest request = portalRequest(what, startFolder());
    // The answer comes as a signal on a request object whose path the token
    // names: listened for before the call, so that it cannot be missed.
    const QString token = QStringLiteral("ztrimly%1").arg(QRandomGenerator::global()->generate());
    request.options.insert(QStringLiteral("handle_token"), token);
    const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    Answer answer;
    const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
    bus.connect(service, handle, requestInterface, QStringLiteral("Response"), &answer, SLOT(response(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, QStringLiteral("org.freedesktop.portal.FileChooser"),
                                                       QStringLiteral("OpenFile"));
    call << parentHandle(parent) << request.title << request.options;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Older portals answer on a path of their own choosing.
    const QString given = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    if (!given.isEmpty() && given != handle) {
        bus.disconnect(service, handle, requestInterface, QStringLiteral("Response"), &answer, SLOT(response(uint, QVariantMap)));
        handle = given;
        bus.connect(service, handle, requestInterface, QStringLiteral("Response"), &answer, SLOT(response(uint, QVariantMap)));
    }
    answer.wait.exec();
    if (!answer.chosen)
        return std::optional<QString>();
    rememberChoice(*answer.chosen);
    return std::optional(cleanPath(*answer.chosen));
}

} // namespace trimly

#include "Portal.moc"
