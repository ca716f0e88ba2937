// The desktop's own file chooser, through the XDG desktop portal
// (org.freedesktop.portal.FileChooser over the session bus): the panel the
// user's desktop shows everywhere else, also to programs in a sandbox.
#pragma once

#include "app/OpenPanel.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class QWidget;

namespace trimly {

// What the chooser is asked for: the options of its OpenFile call.
struct PortalRequest {
    QString title;
    QVariantMap options;   // directory, modal, multiple, current_folder, filters
};
PortalRequest portalRequest(Choice what, const QString& startFolder);

// Whether a portal's file chooser answers on the session bus.
bool hasPortalChooser();

// Asks the portal's chooser, over `parent`, waiting for the answer: the
// chosen path, or an empty answer when the user cancelled; none when the
// portal refused to ask (another panel is then shown). A choice is remembered.
std::optional<std::optional<QString>> runPortalChooser(Choice what, QWidget* parent);

} // namespace trimly
