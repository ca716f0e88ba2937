// Staging names: the hidden names beside a final name under which work in
// progress is made, and the clean-up of what a killed run left under them.
#pragma once

#include <QString>

namespace trimly {

// A hidden, unique name beside `final` for work in progress. It is short
// (".ztrimly-" and ten random characters), so any name the file system
// accepts as `final` can be staged.
QString temporaryNameFor(const QString& final);

// Removes staging names of this tool in `folder` older than `ageSeconds`.
void removeStaleStaging(const QString& folder, qint64 ageSeconds = 24 * 60 * 60);

// Removes a file or a whole folder, never following links; quiet about failures.
void removeItem(const QString& path);

} // namespace trimly
