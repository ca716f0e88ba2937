#include "cli/CommandLine.h"

#include "Engine.h"
#include "Paths.h"
#include "text/Numbers.h"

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
    try {
        if (plan) {
            for (const Row& row : analyseProject(args[2], *target).rows)
                out += planLine(row) + QLatin1Char('\n');
        } else {
            const auto [count, path] = applyProject(args[2], *target);
            out += QString::number(count) + QLatin1Char(' ') + path + QLatin1Char('\n');
        }
    } catch (const EngineError& e) {
        // A message that names a file whose name holds a line break stays one line too.
        out += oneLine(e.errorDescription()) + QLatin1Char('\n');
        return 1;
    } catch (const std::exception& e) {
        out += oneLine(QString::fromUtf8(e.what())) + QLatin1Char('\n');
        return 1;
    }
    return 0;
}

} // namespace trimly
