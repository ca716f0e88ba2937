// The engine's entries: analyse a project into a plan, or analyse and write
// its new copy, as the command line and the window call them.
#include "Engine.h"
#include "Context.h"
#include "Kinds.h"
#include "Paths.h"

#include <cmath>

namespace trimly {

bool isUsableTarget(double target)
{
    return std::isfinite(target) && target >= minimumTarget && target <= maximumTarget;
}

QString targetMessage()
{
    return pick(QStringLiteral("The target must be a number of decibels from -96 to 0, for example -12."),
                QStringLiteral("Hedef -96 ile 0 arasında bir desibel sayısı olmalı, örneğin -12."));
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
    return asEngineError([&] { return kindInfo(kind).plan(Request{cleanPath(input), target, faderMax, context}); });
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
