// Which application the desktop opens a file with, read from its MIME
// database as the freedesktop rules have it (mimeapps.list in the
// configuration and data folders, the desktop entries' MimeType and the
// mimeinfo.cache beside them), so that a written copy can be opened with the
// user's DAW even where Z Trimly itself is listed as a handler of its type.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace trimly {

// The desktop entry Z Trimly installs; never chosen to open its own copies.
inline constexpr auto ownDesktopId = "org.ztrimly.ZTrimly.desktop";

// An installed application, as its desktop entry names it.
struct DesktopApp {
    QString id;     // "cockos-reaper.desktop"
    QString file;   // where its entry lies
    QString exec;   // the entry's Exec line
};

// The MIME types a path is known by: the project kind's own type for the
// kinds' extensions, inode/directory for a folder, and what the shared MIME
// database says of it.
QStringList mimeTypesOf(const QString& path);

// The application that opens `mimeType` by default, passing over the entry
// `skip`: the first installed entry named in a Default Applications section
// (the desktop's own lists first, then the user's, the system's, in the
// order of XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_HOME, XDG_DATA_DIRS),
// else the first of the entries that list the type, added ones first,
// removed ones left out. None when no other application handles it.
std::optional<DesktopApp> defaultHandler(const QString& mimeType, const QString& skip = QLatin1String(ownDesktopId));

// The command line that opens `path` with `app`: its Exec line split as the
// desktop entry rules say, the file put in place of %f, %F, %u or %U (added
// at the end when there is none), the other field codes removed.
QStringList commandFor(const DesktopApp& app, const QString& path);

// Opens `path` with the default application of its type other than Z
// Trimly; when there is none (or it cannot be started), shows it in the file
// manager. Returns the application it started, if any.
std::optional<DesktopApp> openWithOtherApplication(const QString& path);

} // namespace trimly
