#include "app/Handlers.h"

#include "app/Desktop.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <map>

namespace trimly {

namespace {

// The types the kinds' desktop registration (the MIME package) declares.
const std::map<QString, QString>& kindTypes()
{
    static const std::map<QString, QString> types{
        {QStringLiteral("song"), QStringLiteral("application/x-studio-one-song")},
        {QStringLiteral("rpp"), QStringLiteral("application/x-reaper-project")},
        {QStringLiteral("als"), QStringLiteral("application/x-ableton-live-set")},
        {QStringLiteral("dawproject"), QStringLiteral("application/x-dawproject")},
        {QStringLiteral("ardour"), QStringLiteral("application/x-ardour")},
    };
    return types;
}

QStringList envDirs(const char* name, const QString& fallback)
{
    QStringList dirs;
    const QString value = qEnvironmentVariable(name);
    for (const QString& dir : (value.isEmpty() ? fallback : value).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            dirs << QDir::cleanPath(dir);
    return dirs;
}

QString envDir(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QDir::homePath() + fallback;
}

// Where desktop entries lie, the most important first.
QStringList applicationDirs()
{
    QStringList dirs{envDir("XDG_DATA_HOME", QStringLiteral("/.local/share")) + QStringLiteral("/applications")};
    for (const QString& dir : envDirs("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
        dirs << dir + QStringLiteral("/applications");
    return dirs;
}

// The mimeapps.list files, the most important first: per folder, the
// current desktops' own lists before the common one.
QStringList listFiles()
{
    QStringList folders{envDir("XDG_CONFIG_HOME", QStringLiteral("/.config"))};
    folders << envDirs("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    folders << applicationDirs();
    QStringList desktops;
    for (const QString& d : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << d.toLower();
    QStringList files;
    for (const QString& folder : folders) {
        for (const QString& d : desktops)
            files << folder + QLatin1Char('/') + d + QStringLiteral("-mimeapps.list");
        files << folder + QStringLiteral("/mimeapps.list");
    }
    return files;
}

// The groups of a desktop-entry-style file: group name to key to value
// (locale-specific keys are left out).
using Groups = std::map<QString, std::map<QString, QString>>;

Groups readGroups(const QString& path)
{
    Groups groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString group;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || group.isEmpty())
            continue;
        const QString key = line.left(eq).trimmed();
        if (!key.contains(QLatin1Char('[')))
            groups[group].emplace(key, line.mid(eq + 1).trimmed());
    }
    return groups;
}

QStringList idsIn(const Groups& groups, const QString& group, const QString& type)
{
    const auto g = groups.find(group);
    if (g == groups.end())
        return {};
    const auto v = g->second.find(type);
    return v == g->second.end() ? QStringList() : v->second.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

bool inPath(const QString& program)
{
    return QDir::isAbsolutePath(program) ? QFileInfo(program).isExecutable()
                                         : !QStandardPaths::findExecutable(program).isEmpty();
}

// The installed entry of a desktop id, the first in the data folders' order;
// none when it is not there, hidden, not an application or its TryExec is
// missing. "vendor-app.desktop" may also lie at vendor/app.desktop.
std::optional<DesktopApp> installed(const QString& id)
{
    for (const QString& dir : applicationDirs()) {
        QStringList candidates{dir + QLatin1Char('/') + id};
        if (const qsizetype dash = id.indexOf(QLatin1Char('-')); dash > 0)
            candidates << dir + QLatin1Char('/') + id.left(dash) + QLatin1Char('/') + id.mid(dash + 1);
        for (const QString& file : candidates) {
            if (!QFileInfo(file).isFile())
                continue;
            const Groups groups = readGroups(file);
            const auto entry = groups.find(QStringLiteral("Desktop Entry"));
            if (entry == groups.end())
                return std::nullopt;   // the first found hides the others
            const auto& keys = entry->second;
            auto value = [&](const char* key) {
                const auto v = keys.find(QLatin1String(key));
                return v == keys.end() ? QString() : v->second;
            };
            if (value("Hidden") == QLatin1String("true") || value("Type") != QLatin1String("Application") || value("Exec").isEmpty())
                return std::nullopt;
            if (const QString tryExec = value("TryExec"); !tryExec.isEmpty() && !inPath(tryExec))
                return std::nullopt;
            return DesktopApp{id, file, value("Exec")};
        }
    }
    return std::nullopt;
}

// The entries that list `type` in the data folders, in the folders' order:
// from mimeinfo.cache where a folder has one, else from the entries' own
// MimeType.
QStringList listedHandlers(const QString& type)
{
    QStringList ids;
    for (const QString& dir : applicationDirs()) {
        const QString cache = dir + QStringLiteral("/mimeinfo.cache");
        if (QFileInfo(cache).isFile()) {
            ids << idsIn(readGroups(cache), QStringLiteral("MIME Cache"), type);
            continue;
        }
        const QFileInfoList entries = QDir(dir).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
        for (const QFileInfo& entry : entries) {
            const Groups groups = readGroups(entry.filePath());
            const QStringList types = idsIn(groups, QStringLiteral("Desktop Entry"), QStringLiteral("MimeType"));
            if (types.contains(type))
                ids << entry.fileName();
        }
    }
    return ids;
}

} // namespace

QStringList mimeTypesOf(const QString& path)
{
    QStringList types;
    if (statusOf(path).directory)
        types << QStringLiteral("inode/directory");
    const auto own = kindTypes().find(extensionOf(path).toLower());
    if (own != kindTypes().end() && !statusOf(path).directory)
        types << own->second;
    const QMimeType found = QMimeDatabase().mimeTypeForFile(readable(path), QMimeDatabase::MatchExtension);
    if (found.isValid() && !found.isDefault() && !types.contains(found.name()))
        types << found.name();
    return types;
}

std::optional<DesktopApp> defaultHandler(const QString& type, const QString& skip)
{
    const QStringList files = listFiles();
    std::vector<Groups> lists;
    for (const QString& file : files)
        lists.push_back(readGroups(file));
    QStringList removed;
    for (const Groups& list : lists) {
        // A list's removals hold for the less important lists and the caches.
        for (const QString& id : idsIn(list, QStringLiteral("Default Applications"), type))
            if (id != skip && !removed.contains(id))
                if (auto app = installed(id))
                    return app;
        removed << idsIn(list, QStringLiteral("Removed Associations"), type);
    }
    QStringList order;
    removed.clear();
    for (const Groups& list : lists) {
        for (const QString& id : idsIn(list, QStringLiteral("Added Associations"), type))
            if (!removed.contains(id))
                order << id;
        removed << idsIn(list, QStringLiteral("Removed Associations"), type);
    }
    for (const QString& id : listedHandlers(type))
        if (!removed.contains(id))
            order << id;
    for (const QString& id : order)
        if (id != skip)
            if (auto app = installed(id))
                return app;
    return std::nullopt;
}

namespace {

// The Exec line's arguments, its quoting undone (the desktop entry rules:
// double quotes around an argument, with \" \` \$ and \\ inside them).
QStringList splitExec(const QString& exec)
{
    QStringList args;
    QString current;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                current += exec[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = any = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (any || !current.isEmpty())
                args << current;
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    if (any || !current.isEmpty())
        args << current;
    return args;
}

} // namespace

QStringList commandFor(const DesktopApp& app, const QString& path)
{
    // The path's own bytes, percent-encoded: also a name that is not UTF-8.
    const QString url = QString::fromLatin1("file://" + pathBytes(path).toPercentEncoding("/"));
    QStringList command;
    bool placed = false;
    for (const QString& arg : splitExec(app.exec)) {
        if (arg == QLatin1String("%f") || arg == QLatin1String("%F")) {
            command << path;
            placed = true;
            continue;
        }
        if (arg == QLatin1String("%u") || arg == QLatin1String("%U")) {
            command << url;
            placed = true;
            continue;
        }
        if (arg == QLatin1String("%i") || arg == QLatin1String("%c") || arg == QLatin1String("%k"))
            continue;
        // Other field codes inside an argument go; %% is a percent sign.
        QString out;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg[i] == QLatin1Char('%') && i + 1 < arg.size()) {
                if (arg[i + 1] == QLatin1Char('%'))
                    out += QLatin1Char('%');
                ++i;
                continue;
            }
            out += arg[i];
        }
        if (!out.isEmpty())
            command << out;
    }
    if (!placed && !command.isEmpty())
        command << path;
    return command;
}

std::optional<DesktopApp> openWithOtherApplication(const QString& path)
{
    for (const QString& type : mimeTypesOf(path)) {
        const auto app = defaultHandler(type);
        if (!app)
            continue;
        const QStringList command = commandFor(*app, path);
        if (!command.isEmpty() && QProcess::startDetached(command.first(), command.mid(1), parentOf(path)))
            return app;
    }
    revealInFileManager(path);
    return std::nullopt;
}

} // namespace trimly
