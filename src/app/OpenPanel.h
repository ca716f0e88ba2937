// The open panel: one file or one folder, a project package as one item.
#pragma once

#include <QString>
#include <optional>

namespace trimly {

// Shows the panel modally; the chosen path, or none when cancelled.
std::optional<QString> runOpenPanel();

} // namespace trimly
