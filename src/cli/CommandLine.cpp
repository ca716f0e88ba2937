#include "cli/CommandLine.h"

#include "Context.h"
#include "Engine.h"
#include "Paths.h"
#include "text/Numbers.h"

#include <cmath>

namespace trimly {

namespace {

// Printable on one line: control characters (line breaks in a file name) as spaces.
QString oneLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return out;
}

QString planLine(const Row& row)
{
    const QString name = oneLine(readable(row.name));
    if (row.skip)
        return name + QLatin1Char(' ') + *row.skip;
    return name + QLatin1Char(' ') + formatFixed("%.3f", decibels(row.k)) + QLatin1Char(' ') +
           formatFixed("%.3f", decibels(row.fresh)) + QLatin1Char(' ') +
           (row.limited ? QStringLiteral("limit") : QString());
}

} // namespace

bool isCommand(const QStringList& args)
{
    return args.size() >= 4 && (args[1] == QLatin1String("--plan") || args[1] == QLatin1String("--apply"));
}

std::optional<int> runCommandLine(const QStringList& args, QString& out)
{
    if (!isCommand(args))
        return std::nullopt;
    const bool plan = args[1] == QLatin1String("--plan");

    const auto target = parseNumber(args[3]);
    if (!target || !isUsableTarget(*target)) {
        out += targetMessage() + QLatin1Char('\n');
        return 1;
    }
    // Options after the target; anything else there is ignored.
    Context context;
    for (qsizetype i = 4; i + 1 < args.size(); ++i)
        if (args[i] == QLatin1String("--threads")) {
            const auto n = parseNumber(args[i + 1]);
            if (!n || *n < 1 || *n > 256 || *n != std::floor(*n)) {
                out += pick(QStringLiteral("--threads takes a whole number from 1 to 256."),
                            QStringLiteral("--threads 1 ile 256 arasında bir tam sayı alır.")) + QLatin1Char('\n');
                return 1;
            }
            context.threads = int(*n);
        }
    try {
        if (plan) {
            for (const Row& row : analyseProject(args[2], *target, defaultFaderMax, context).rows)
                out += planLine(row) + QLatin1Char('\n');
        } else {
            const auto [count, path] = applyProject(args[2], *target, defaultFaderMax, context);
            out += QString::number(count) + QLatin1Char(' ') + path + QLatin1Char('\n');
        }
    } catch (const EngineError& e) {
        out += e.errorDescription() + QLatin1Char('\n');
        return 1;
    } catch (const std::exception& e) {
        out += QString::fromUtf8(e.what()) + QLatin1Char('\n');
        return 1;
    }
    return 0;
}

} // namespace trimly
