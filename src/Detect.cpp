#include "Engine.h"
#include "Context.h"
#include "Kinds.h"
#include "Paths.h"

#include <array>
#include <cmath>

namespace trimly {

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

// The kind whose extension `ext` (lower case) is, if any.
const KindInfo* kindByExtension(const QString& ext)
{
    for (const KindInfo& info : kinds())
        if (info.extension && ext == QLatin1String(info.extension))
            return &info;
    return nullptr;
}

const ClosedFormat* closedByExtension(const QString& ext)
{
    for (const ClosedFormat& closed : closedFormats)
        if (ext == QLatin1String(closed.extension))
            return &closed;
    return nullptr;
}

} // namespace

bool isUsableTarget(double target)
{
    return std::isfinite(target) && target >= minimumTarget && target <= maximumTarget;
}

QString targetMessage()
{
    return pick(QStringLiteral("The target must be a number of decibels from -96 to 0, for example -12."),
                QStringLiteral("Hedef -96 ile 0 arasında bir desibel sayısı olmalı, örneğin -12."));
}

Kind detectKind(const QString& input)
{
    const QString path = cleanPath(input);
    const FileStatus status = statusOf(path);
    if (!status.exists)
        throw EngineError(pick(QStringLiteral("File not found."), QStringLiteral("Dosya bulunamadı.")));

    const QString ext = extensionOf(path).toLower();
    if (const KindInfo* info = kindByExtension(ext))
        return info->kind;
    if (const ClosedFormat* closed = closedByExtension(ext)) {
        const QString daw = QString::fromLatin1(closed->daw);
        throw EngineError(pick(
            daw + QStringLiteral(" project files are a closed format. Export your tracks as audio files into one folder and choose that folder."),
            daw + QStringLiteral(" proje dosyası kapalı bir format. Kanalları ses dosyası olarak tek bir klasöre dışa aktar ve o klasörü seç.")));
    }
    if (status.directory)
        return Kind::folder;
    throw EngineError(pick(QStringLiteral("Unsupported file. See DAW GUIDE."),
                           QStringLiteral("Desteklenmeyen dosya. DAW REHBERİ'ne bak.")));
}

bool namesProject(const QString& path)
{
    const QString ext = extensionOf(path).toLower();
    return kindByExtension(ext) || closedByExtension(ext);
}

Plan analyseProject(const QString& path, double target, double faderMax)
{
    return analyseProject(path, target, faderMax, Context{});
}

std::pair<int, QString> applyProject(const QString& path, double target, double faderMax)
{
    return applyProject(path, target, faderMax, Context{});
}

Plan analyseProject(const QString& input, double target, double faderMax, const Context& context)
{
    // An unusable target would write NaN or absurd volumes: refused before
    // anything is read.
    if (!isUsableTarget(target))
        throw EngineError(targetMessage());
    return analyseProjectAs(detectKind(cleanPath(input)), input, target, faderMax, context);
}

Plan analyseProjectAs(Kind kind, const QString& input, double target, double faderMax, const Context& context)
{
    if (!isUsableTarget(target))
        throw EngineError(targetMessage());
    return kindInfo(kind).plan(Request{cleanPath(input), target, faderMax, context});
}

std::pair<int, QString> applyProject(const QString& path, double target, double faderMax, const Context& context)
{
    Context applying = context;
    applying.forApply = true;
    Plan plan = analyseProject(path, target, faderMax, applying);
    const int count = int(adjustedRows(plan.rows).size());
    throwIfStopped(context);
    return {count, plan.write()};
}

} // namespace trimly
