#include "files/Errors.h"

#include "Engine.h"
#include "Paths.h"

#include <cstring>

namespace trimly {

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString notRegular()
{
    return pick(QStringLiteral("it is not a regular file"), QStringLiteral("normal bir dosya değil"));
}

void raiseFileError(const char* en, const char* tr, const QString& path, const QString& why)
{
    const QString name = readable(lastComponent(path));
    throw EngineError(pick(QString::fromUtf8(en).arg(name, why), QString::fromUtf8(tr).arg(name, why)));
}

void raiseFileError(const char* en, const char* tr, const QString& path, int error)
{
    raiseFileError(en, tr, path, reasonOf(error));
}

void cannotWrite(const QString& path, int error)
{
    raiseFileError("Cannot write “%1”: %2", "“%1” yazılamıyor: %2", path, error);
}

void cannotCreateFolder(const QString& path, int error)
{
    raiseFileError("Cannot create the folder “%1”: %2", "“%1” klasörü oluşturulamıyor: %2", path, error);
}

} // namespace trimly
