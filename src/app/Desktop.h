// The desktop's file manager: reveal a written copy selected, or open it
// with its default application. Neither blocks nor reports failures.
#pragma once

#include <QString>

class QUrl;

namespace trimly {

// The path of a local file URL, from the URL's own bytes: names that are not
// UTF-8 stay as they are on disk.
QString pathOfFileUrl(const QUrl& url);

void revealInFileManager(const QString& path);
// A desktop notification (org.freedesktop.Notifications), sent without
// waiting; nothing happens where no notification service runs.
void sendNotification(const QString& title, const QString& body);
void openWithDefaultApplication(const QString& path);

} // namespace trimly
