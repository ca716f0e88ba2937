#include "cli/CommandLine.h"

#include "Context.h"
#include "Engine.h"
#include "Paths.h"
#include "Verify.h"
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
    for (qsizetype i = 4; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--measure")) {
            const QString& m = args[i + 1];
            if (m == QLatin1String("peak")) {
                context.measure = Measure::peak;
            } else if (m == QLatin1String("true-peak")) {
                context.measure = Measure::truePeak;
            } else if (m == QLatin1String("loudness")) {
                context.measure = Measure::loudness;
            } else {
                out += pick(QStringLiteral("--measure takes peak, true-peak or loudness."),
                            QStringLiteral("--measure peak, true-peak ya da loudness alır.")) + QLatin1Char('\n');
                return 1;
            }
        } else if (args[i] == QLatin1String("--threads")) {
            const auto n = parseNumber(args[i + 1]);
            if (!n || *n < 1 || *n > 256 || *n != std::floor(*n)) {
                out += pick(QStringLiteral("--threads takes a whole number from 1 to 256."),
                            QStringLiteral("--threads 1 ile 256 arasında bir tam sayı alır.")) + QLatin1Char('\n');
                return 1;
            }
            context.threads = int(*n);
        }
    }
    try {
        if (plan) {
            for (const Row& row : analyseProject(args[2], *target, defaultFaderMax, context).rows)
                out += planLine(row) + QLatin1Char('\n');
        } else {
            // Every copy is proven by a second analysis; a difference is the
            // tool's fault, reported after the result line.
            const Applied applied = applyAndVerify(args[2], *target, defaultFaderMax, context);
            out += QString::number(applied.count) + QLatin1Char(' ') + applied.path + QLatin1Char('\n');
            for (const QString& fault : applied.faults)
                out += oneLine(fault) + QLatin1Char('\n');
            if (!applied.faults.empty())
                return 1;
        }
    } catch (const EngineError& e) {
        // A message that names a file whose name holds a line break stays one line too.
        out += oneLine(e.errorDescription()) + QLatin1Char('\n');
        return 1;
    }
    return 0;
}

} // namespace trimly
