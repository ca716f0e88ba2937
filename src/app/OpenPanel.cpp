#include "app/OpenPanel.h"

#include "app/Desktop.h"
#include "app/Portal.h"
#include "Engine.h"
#include "Kinds.h"
#include "Paths.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QUrl>

namespace trimly {

namespace {

// The window's memory: ~/.config/ztrimly/ztrimly.conf.
constexpr auto memoryKey = "openFrom";

QSettings memory()
{
    return QSettings(QStringLiteral("ztrimly"), QStringLiteral("ztrimly"));
}

// Every project kind's extension, in both cases: Qt's own panel matches
// names case-sensitively, and detection does not.
QString projectFilter()
{
    QStringList patterns;
    for (const KindInfo& info : kinds())
        if (info.extension) {
            const QString ext = QString::fromLatin1(info.extension);
            patterns << QStringLiteral("*.") + ext << QStringLiteral("*.") + ext.toUpper();
        }
    return pick(QStringLiteral("DAW projects"), QStringLiteral("DAW projeleri")) + QStringLiteral(" (") +
           patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Places for Qt's own panel's side bar: home and the usual folders under it
// that exist, the folder it starts in, and the whole computer.
QList<QUrl> places(const QString& start)
{
    QStringList folders{QDir::homePath()};
    for (auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                          QStandardPaths::MusicLocation, QStandardPaths::DownloadLocation})
        folders << QStandardPaths::writableLocation(location);
    folders << start;
    QList<QUrl> urls;
    for (const QString& folder : folders) {
        const QUrl url = QUrl::fromLocalFile(folder);
        if (!folder.isEmpty() && QFileInfo(folder).isDir() && !urls.contains(url))
            urls << url;
    }
    urls << QUrl(QStringLiteral("file:"));
    return urls;
}

class Panel : public QFileDialog {
public:
    Panel(Choice what, QWidget* parent) : QFileDialog(parent, openPrompt(), startFolder())
    {
        setOption(QFileDialog::DontResolveSymlinks);   // the path as the user chose it
        if (what == Choice::project) {
            setFileMode(QFileDialog::ExistingFile);
            setOption(QFileDialog::HideNameFilterDetails);
            setNameFilter(projectFilter());
        } else {
            setFileMode(QFileDialog::Directory);
            setOption(QFileDialog::ShowDirsOnly);
        }
        setSidebarUrls(places(startFolder()));
        // Qt's own panel: room for the names in its side bar, within the screen.
        if (auto* split = findChild<QSplitter*>(QStringLiteral("splitter")))
            split->setSizes({180, 660});
        if (const QScreen* on = parent ? parent->screen() : QGuiApplication::primaryScreen())
            resize(QSize(840, 540).boundedTo(on->availableGeometry().size() * 9 / 10));

        // A project package is chosen as one item, never browsed into: when
        // Qt's own panel enters it (a double click) or is asked to (Return).
        connect(this, &QFileDialog::directoryEntered, this, [this](const QString& dir) {
            if (namesProject(dir))
                take(dir);
        });
    }

    std::optional<QString> chosen;

protected:
    void accept() override
    {
        const QStringList selected = selectedFiles();
        if (selected.size() == 1 && namesProject(selected.first()) && statusOf(selected.first()).directory)
            return take(selected.first());
        QFileDialog::accept();
    }

private:
    void take(const QString& package)
    {
        chosen = package;
        done(QDialog::Accepted);
    }
};

} // namespace

QString openPrompt()
{
    return pick(QStringLiteral("Choose a saved and closed project, or a folder of exported audio tracks"),
                QStringLiteral("Kaydedip kapattığın projeyi ya da dışa aktardığın kanalların klasörünü seç"));
}

std::unique_ptr<QFileDialog> makeOpenPanel(Choice what, QWidget* parent)
{
    return std::make_unique<Panel>(what, parent);
}

std::optional<QString> runOpenPanel(Choice what)
{
    const QPointer<QWidget> over = QApplication::activeWindow();
    // The desktop's own chooser where its portal answers (unless native
    // dialogs are turned off for the application).
    if (!QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs) && hasPortalChooser())
        if (auto answer = runPortalChooser(what, over))
            return *answer;
    const auto panel = makeOpenPanel(what, over);
    const int result = panel->exec();
    // The keys go back to the window the panel was over: without a window
    // manager to hand the focus back, no window would have it.
    if (over)
        over->activateWindow();
    if (result != QDialog::Accepted)
        return std::nullopt;
    std::optional<QString> chosen = static_cast<Panel*>(panel.get())->chosen;
    if (!chosen) {
        const QList<QUrl> urls = panel->selectedUrls();
        if (urls.isEmpty() || !urls.first().isLocalFile())
            return std::nullopt;
        chosen = pathOfFileUrl(urls.first());
    }
    rememberChoice(*chosen);
    return cleanPath(*chosen);
}

QString startFolder()
{
    const QString folder = pathFromBytes(memory().value(QLatin1String(memoryKey)).toByteArray());
    // The panels take text paths: a folder whose name is not UTF-8 cannot be
    // handed to them.
    const bool text = QString::fromUtf8(pathBytes(folder)).toUtf8() == pathBytes(folder);
    if (!folder.isEmpty() && text && statusOf(folder).directory)
        return folder;
    return QDir::homePath();
}

void rememberChoice(const QString& chosen)
{
    QSettings settings = memory();
    settings.setValue(QLatin1String(memoryKey), pathBytes(parentOf(cleanPath(chosen))));
}

namespace {
constexpr auto recentKey = "recent";

QList<QByteArray> storedRecent()
{
    QList<QByteArray> paths;
    for (const QVariant& v : memory().value(QLatin1String(recentKey)).toList())
        paths << v.toByteArray();
    return paths;
}
} // namespace

QStringList recentProjects()
{
    QStringList out;
    for (const QByteArray& bytes : storedRecent()) {
        const QString path = pathFromBytes(bytes);
        if (statusOf(path).exists && out.size() < recentCount)
            out << path;
    }
    return out;
}

void rememberRecent(const QString& path)
{
    // Kept as bytes, so that names that are not UTF-8 come back as they are.
    const QByteArray bytes = pathBytes(cleanPath(path));
    QList<QByteArray> paths = storedRecent();
    paths.removeAll(bytes);
    paths.prepend(bytes);
    QVariantList stored;
    for (const QByteArray& p : paths)
        if (stored.size() < 3 * recentCount)   // room for some that are away for a while
            stored << p;
    memory().setValue(QLatin1String(recentKey), stored);
}

} // namespace trimly
