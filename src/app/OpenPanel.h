// The open panels: one for a project file, one for a folder of exported
// tracks. Each is the desktop's own file dialog where the platform offers one
// (an XDG portal, the platform theme), Qt's own otherwise. The folder a
// choice was made in is remembered between runs.
#pragma once

#include <QString>

#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace trimly {

// What the open menu offers.
enum class Choice { project, folder };

// The prompt both panels show (as their title).
QString openPrompt();

// The panel for `what`, not yet shown: the prompt, one item, the project
// kinds as its filter (project) or folders only (folder), starting in the
// remembered folder. A project-named folder (a package) entered in Qt's own
// panel is chosen as one item.
std::unique_ptr<QFileDialog> makeOpenPanel(Choice what, QWidget* parent = nullptr);

// Shows the panel modally over the active window; the chosen path, or none
// when cancelled. A choice is remembered.
std::optional<QString> runOpenPanel(Choice what);

// The folder the next panel starts in: where the last choice was made, while
// it exists; the home folder otherwise.
QString startFolder();
void rememberChoice(const QString& chosen);

// The projects and folders opened last, the latest first: at most ten,
// those that are gone left out. Kept between runs.
QStringList recentProjects();
void rememberRecent(const QString& path);
constexpr int recentCount = 10;

} // namespace trimly
