// The desktop's file manager: reveal a written copy selected, or open it
// with its default application. Neither blocks nor reports failures.
#pragma once

#include <QString>

namespace trimly {

void revealInFileManager(const QString& path);
void openWithDefaultApplication(const QString& path);

} // namespace trimly
