#include "files/TemporaryFolder.h"

#include "Paths.h"
#include "files/Errors.h"
#include "files/Staging.h"

#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>

namespace trimly {

namespace {

QString temporaryRoot()
{
    const QByteArray tmp = qgetenv("TMPDIR");
    return tmp.isEmpty() ? QStringLiteral("/tmp") : pathFromBytes(tmp);
}

} // namespace

TemporaryFolder::TemporaryFolder()
{
    const QString root = temporaryRoot();
    // The temporary folder itself may not exist yet: made with its parents.
    const QStringList parts = cleanPath(root).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString made;
    for (const QString& part : parts) {
        made += QLatin1Char('/') + part;
        ::mkdir(pathBytes(made).constData(), 0777);
    }
    const QString path = root + QStringLiteral("/ztrimly-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (::mkdir(pathBytes(path).constData(), 0700) != 0)
        cannotCreateFolder(path, errno);
    where = path;
}

TemporaryFolder::~TemporaryFolder()
{
    removeItem(where);
}

} // namespace trimly
