#include "Engine.h"
#include "Handlers.h"

#include <QFileInfo>

#include <array>

namespace trimly {

QString cleanPath(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QString extensionOf(const QString& path)
{
    const QString p = cleanPath(path);
    const QString last = p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.mid(dot + 1);
}

namespace {

struct ClosedFormat {
    const char* extension;
    const char* daw;
};

constexpr std::array<ClosedFormat, 9> closedFormats{{
    {"logicx", "Logic Pro"},
    {"ptx", "Pro Tools"},
    {"ptf", "Pro Tools"},
    {"cpr", "Cubase"},
    {"npr", "Nuendo"},
    {"flp", "FL Studio"},
    {"bwproject", "Bitwig"},
    {"reason", "Reason"},
    {"band", "GarageBand"},
}};

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::studio: return QStringLiteral("Studio One");
    case Kind::reaper: return QStringLiteral("REAPER");
    case Kind::ableton: return QStringLiteral("Ableton Live");
    case Kind::dawproject: return QStringLiteral("DAWproject");
    case Kind::folder: return pick(QStringLiteral("audio folder"), QStringLiteral("ses klasörü"));
    }
    return {};
}

} // namespace

Kind detectKind(const QString& input)
{
    const QString path = cleanPath(input);
    const QFileInfo info(path);
    if (!info.exists())
        throw EngineError(pick(QStringLiteral("File not found."), QStringLiteral("Dosya bulunamadı.")));

    const QString ext = extensionOf(path).toLower();
    if (ext == QLatin1String("song"))
        return Kind::studio;
    if (ext == QLatin1String("rpp"))
        return Kind::reaper;
    if (ext == QLatin1String("als"))
        return Kind::ableton;
    if (ext == QLatin1String("dawproject"))
        return Kind::dawproject;
    for (const ClosedFormat& closed : closedFormats) {
        if (ext == QLatin1String(closed.extension)) {
            const QString daw = QString::fromLatin1(closed.daw);
            throw EngineError(pick(
                daw + QStringLiteral(" project files are a closed format. Export your tracks as audio files into one folder and choose that folder."),
                daw + QStringLiteral(" proje dosyası kapalı bir format. Kanalları ses dosyası olarak tek bir klasöre dışa aktar ve o klasörü seç.")));
        }
    }
    if (info.isDir())
        return Kind::folder;
    throw EngineError(pick(QStringLiteral("Unsupported file. See DAW GUIDE."),
                           QStringLiteral("Desteklenmeyen dosya. DAW REHBERİ'ne bak.")));
}

bool namesProject(const QString& path)
{
    const QString ext = extensionOf(path).toLower();
    for (const char* known : {"song", "rpp", "als", "dawproject"})
        if (ext == QLatin1String(known))
            return true;
    for (const ClosedFormat& closed : closedFormats)
        if (ext == QLatin1String(closed.extension))
            return true;
    return false;
}

Plan analyseProject(const QString& input, double target, double faderMax)
{
    const QString path = cleanPath(input);
    const Kind kind = detectKind(path);
    const Handler handler = handlerFor(kind);
    if (!handler)
        throw EngineError(pick(kindName(kind) + QStringLiteral(" projects cannot be read by this version yet."),
                               kindName(kind) + QStringLiteral(" projeleri bu sürümde henüz okunamıyor.")));
    return handler(path, target, faderMax);
}

std::pair<int, QString> applyProject(const QString& path, double target, double faderMax)
{
    Plan plan = analyseProject(path, target, faderMax);
    const int count = int(adjustedRows(plan.rows).size());
    return {count, plan.write()};
}

} // namespace trimly
