#include "cli/CommandLine.h"
#include "cli/Report.h"

#include "Context.h"
#include "Engine.h"
#include "Paths.h"
#include "Verify.h"
#include "text/Numbers.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <memory>
#include <optional>

namespace trimly {

namespace {

QString planLine(const Row& row)
{
    const QString name = oneLine(readable(row.name));
    if (row.skip)
        return name + QLatin1Char(' ') + *row.skip;
    QString marks = row.limited ? QStringLiteral("limit") : QString();
    if (row.followed)   // its volume automation moves with the fader
        marks += (marks.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("automation");
    return name + QLatin1Char(' ') + formatFixed("%.3f", decibels(row.k)) + QLatin1Char(' ') +
           formatFixed("%.3f", decibels(row.fresh)) + QLatin1Char(' ') + marks;
}

enum class Format { text, json, tsv };

// What a run of one project gave.
struct Outcome {
    QJsonObject json;       // the project, its kind, output and tracks
    QString text;           // the text output
    int status = 0;
};

struct Job {
    bool apply = false;
    double target = 0;
    Format format = Format::text;
    Context context;
};

class Run {
public:
    Run(const Job& job, const Streams& streams) : job(job), streams(streams) {}

    // Plans or applies one project; errors go to standard error, naming it.
    Outcome one(const QString& path)
    {
        Outcome outcome;
        QJsonObject& json = outcome.json;
        json.insert("input", readable(path));
        json.insert("measure", measureName(job.context.measure));
        json.insert("target", job.target);
        if (job.context.automation == Automation::follow)
            json.insert("automation", QStringLiteral("follow"));
        try {
            std::vector<Row> rows;
            if (!job.apply) {
                const Plan plan = analyseProject(path, job.target, defaultFaderMax, job.context);
                rows = plan.rows;
                json.insert("kind", kindName(detectKind(cleanPath(path))));
                json.insert("output", readable(outputPath(cleanPath(path), job.target, job.context.measure)));
                for (const Row& row : rows)
                    outcome.text += planLine(row) + QLatin1Char('\n');
                if (rows.empty())
                    error(path, pick(QStringLiteral("No audio tracks in this project. MIDI and instrument tracks are not listed."),
                                     QStringLiteral("Bu projede ses kanalı yok. MIDI ve enstrüman kanalları listelenmez.")));
            } else {
                // Every copy is proven by a second analysis; a difference is
                // the tool's fault, reported after the result line.
                Applied applied = applyAndVerify(path, job.target, defaultFaderMax, job.context);
                rows = std::move(applied.rows);
                json.insert("kind", kindName(applied.kind));
                json.insert("output", readable(applied.path));
                json.insert("adjusted", applied.count);
                QJsonArray faults;
                for (const QString& fault : applied.faults) {
                    faults.append(fault);
                    error(path, fault);
                }
                json.insert("faults", faults);
                outcome.text = QString::number(applied.count) + QLatin1Char(' ') + applied.path + QLatin1Char('\n');
                if (!applied.faults.empty())
                    outcome.status = 1;
            }
            QJsonArray tracks;
            for (const Row& row : rows)
                tracks.append(trackJson(row));
            json.insert("tracks", tracks);
        } catch (const Cancelled&) {
            outcome.status = interruptedStatus;
        } catch (const EngineError& e) {
            error(path, e.errorDescription());
            json.insert("error", e.errorDescription());
            outcome.status = 1;
        }
        return outcome;
    }

    void error(const QString& path, const QString& message) const
    {
        clearProgress();
        streams.err(QStringLiteral("ztrimly: ") + oneLine(readable(path)) + QStringLiteral(": ") + oneLine(message) + QLatin1Char('\n'));
    }

    void clearProgress() const
    {
        if (streams.progress)
            streams.progress(QString());
    }

private:
    const Job& job;
    const Streams& streams;
};

// The options, in the order help shows them; a man page lists the same.
struct OptionText {
    QStringList names;
    QString value;   // empty: a switch
    QString help;
};

const std::vector<OptionText>& optionTexts()
{
    static const std::vector<OptionText> options = {
        {{"plan"}, {}, "Show what would change in each project; write nothing."},
        {{"apply"}, {}, "Write an adjusted copy beside each project and prove it."},
        {{"measure"}, "MEASURE", "What the target is: peak (sample peak, dBFS; the default), true-peak (dBTP) or loudness (LUFS)."},
        {{"threads"}, "N", "Audio files measured at once, 1 to 256 (default: one per processor core)."},
        {{"automation"}, "MODE", "Tracks with volume automation: skip leaves them untouched (the default), follow moves every point opposite to the clip gain."},
        {{"format"}, "FORMAT", "Output: text (the default), json or tsv."},
        {{"q", "quiet"}, {}, "Show no progress line."},
        {{"h", "help"}, {}, "Show this help and exit."},
        {{"version"}, {}, "Show the version and exit."},
    };
    return options;
}

// Arguments that read as negative numbers, or start as one ("-12", "-inf",
// "-12dB", which the target test refuses plainly), are targets, not
// options: marked so that the parser takes them as they are.
constexpr QChar numberMark(0x1);

QStringList markNumbers(const QStringList& args)
{
    QStringList out;
    bool options = true;
    for (const QString& a : args) {
        const bool negative = a.size() > 1 && a[0] == QLatin1Char('-') &&
                              (a[1].isDigit() || a[1] == QLatin1Char('.') || parseNumber(a).has_value());
        if (a == QLatin1String("--"))
            options = false;
        out << (options && negative ? numberMark + a : a);
    }
    return out;
}

QString unmarked(QString text)
{
    if (text.startsWith(numberMark))
        text.remove(0, 1);
    return text;
}

} // namespace

QString versionText()
{
    return QStringLiteral("ztrimly " ZTRIMLY_VERSION "\n");
}

QString helpText()
{
    QString text = QStringLiteral(
        "Usage: ztrimly --plan PATH... TARGET [OPTIONS]\n"
        "       ztrimly --apply PATH... TARGET [OPTIONS]\n"
        "       ztrimly [PATH]                    open the window\n"
        "\n"
        "Gain staging for DAW projects and folders of exported tracks: each audio\n"
        "track's clip gain moves its level to TARGET and its fader moves the other\n"
        "way, so the mix sounds as before. Projects are only read; --apply writes a\n"
        "new copy beside each one (\"Song - Trimly -12.rpp\").\n"
        "\n"
        "PATH: a REAPER .rpp, Ableton Live .als, Studio One .song or .dawproject file,\n"
        "or a folder of audio files. TARGET: decibels from -96 to 0, for example -12.\n"
        "\n"
        "Options:\n");
    for (const OptionText& o : optionTexts()) {
        QString names;
        for (const QString& n : o.names)
            names += (names.isEmpty() ? QString() : QStringLiteral(", ")) + (n.size() == 1 ? "-" : "--") + n;
        if (o.names.size() == 1 && o.names[0].size() > 1)
            names = QStringLiteral("    ") + names;
        if (!o.value.isEmpty())
            names += QLatin1Char(' ') + o.value;
        text += QStringLiteral("  ") + names.leftJustified(22) + QLatin1Char(' ') + o.help + QLatin1Char('\n');
    }
    text += QStringLiteral(
        "\n"
        "Results go to standard output, messages and errors to standard error.\n"
        "Exit status: 0 success, 1 failure, 2 usage error, 130 interrupted.\n"
        "\n"
        "Examples:\n"
        "  ztrimly --plan \"My Song.rpp\" -12\n"
        "  ztrimly --apply Stems -18 --measure true-peak\n"
        "  ztrimly --plan --format json Set1.als Set2.als -12\n"
        "  ztrimly --apply --measure=loudness -- -mix.rpp -16\n");
    return text;
}

bool isCommand(const QStringList& args)
{
    if (args.size() <= 1)
        return false;
    if (args[1] == QLatin1String("--snapshot"))
        return false;
    // One path, as a file manager hands it over.
    return !(args.size() == 2 && !args[1].startsWith(QLatin1Char('-')) && statusOf(args[1]).exists);
}

int runCommandLine(const QStringList& args, const Streams& streams, const std::atomic<bool>* stop)
{
    auto usage = [&](const QString& message) {
        streams.err(QStringLiteral("ztrimly: ") + oneLine(message) + QStringLiteral("\nTry 'ztrimly --help'.\n"));
        return usageStatus;
    };

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    for (const OptionText& o : optionTexts())
        parser.addOption(o.value.isEmpty() ? QCommandLineOption(o.names, o.help) : QCommandLineOption(o.names, o.help, o.value));
    if (!parser.parse(markNumbers(args)))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        return streams.out(helpText()) ? 0 : 1;
    if (parser.isSet(QStringLiteral("version")))
        return streams.out(versionText()) ? 0 : 1;

    Job job;
    job.apply = parser.isSet(QStringLiteral("apply"));
    if (job.apply == parser.isSet(QStringLiteral("plan")))
        return usage(job.apply ? QStringLiteral("--plan and --apply cannot be given together.")
                               : QStringLiteral("Say --plan or --apply."));
    QStringList positional;
    for (const QString& p : parser.positionalArguments())
        positional << unmarked(p);
    if (positional.isEmpty())
        return usage(QStringLiteral("No project path given."));
    if (positional.size() == 1)
        return usage(QStringLiteral("No target given after the path."));
    const auto target = parseNumber(positional.takeLast());
    if (!target || !isUsableTarget(*target))
        return usage(targetMessage());
    job.target = *target;

    if (parser.isSet(QStringLiteral("measure"))) {
        const QString m = unmarked(parser.value(QStringLiteral("measure")));
        if (m == QLatin1String("peak"))
            job.context.measure = Measure::peak;
        else if (m == QLatin1String("true-peak"))
            job.context.measure = Measure::truePeak;
        else if (m == QLatin1String("loudness"))
            job.context.measure = Measure::loudness;
        else
            return usage(pick(QStringLiteral("--measure takes peak, true-peak or loudness."),
                              QStringLiteral("--measure peak, true-peak ya da loudness alır.")));
    }
    if (parser.isSet(QStringLiteral("automation"))) {
        const QString a = unmarked(parser.value(QStringLiteral("automation")));
        if (a == QLatin1String("skip"))
            job.context.automation = Automation::skip;
        else if (a == QLatin1String("follow"))
            job.context.automation = Automation::follow;
        else
            return usage(pick(QStringLiteral("--automation takes follow or skip."),
                              QStringLiteral("--automation follow ya da skip alır.")));
    }
    if (parser.isSet(QStringLiteral("threads"))) {
        const auto n = parseNumber(unmarked(parser.value(QStringLiteral("threads"))));
        if (!n || *n < 1 || *n > 256 || *n != std::floor(*n))
            return usage(pick(QStringLiteral("--threads takes a whole number from 1 to 256."),
                              QStringLiteral("--threads 1 ile 256 arasında bir tam sayı alır.")));
        job.context.threads = int(*n);
    }
    if (parser.isSet(QStringLiteral("format"))) {
        const QString f = unmarked(parser.value(QStringLiteral("format")));
        if (f == QLatin1String("text"))
            job.format = Format::text;
        else if (f == QLatin1String("json"))
            job.format = Format::json;
        else if (f == QLatin1String("tsv"))
            job.format = Format::tsv;
        else
            return usage(QStringLiteral("--format takes text, json or tsv."));
    }
    if (stop)   // the flag outlives the run: it belongs to the caller
        job.context.cancelled = std::shared_ptr<const std::atomic<bool>>(stop, [](const std::atomic<bool>*) {});

    const bool quiet = parser.isSet(QStringLiteral("quiet"));
    Streams shown = streams;
    if (quiet)
        shown.progress = nullptr;
    Run run(job, shown);
    if (shown.progress) {
        job.context.progress = [&shown](const Progress& p) {
            const char* what = p.stage == Progress::Stage::reading ? "measured"
                               : p.stage == Progress::Stage::writing ? "written"
                                                                     : "checked";
            QString line = QStringLiteral("ztrimly: %1 of %2 files %3").arg(p.done).arg(p.total).arg(QLatin1String(what));
            if (!p.file.isEmpty())
                line += QStringLiteral(": ") + oneLine(readable(p.file)).left(60);
            shown.progress(line);
        };
    }

    int status = 0;
    bool outputFailed = false;
    QJsonArray all;
    if (job.format == Format::tsv)
        outputFailed = !streams.out(tsvHeading());
    for (qsizetype i = 0; i < positional.size() && !outputFailed; ++i) {
        const QString& path = positional[i];
        Outcome outcome = run.one(path);
        run.clearProgress();
        if (outcome.status == interruptedStatus)
            return interruptedStatus;
        status = std::max(status, outcome.status);
        switch (job.format) {
        case Format::text:
            if (positional.size() > 1)
                outcome.text.prepend((i > 0 ? QStringLiteral("\n") : QString()) + QStringLiteral("==> ") + path + QStringLiteral(" <==\n"));
            outputFailed = !streams.out(outcome.text);
            break;
        case Format::tsv:
            outputFailed = !streams.out(tsvLines(path, outcome.json.value("tracks").toArray()));
            break;
        case Format::json:
            all.append(outcome.json);
            break;
        }
    }
    if (job.format == Format::json && !outputFailed) {
        const QJsonDocument document = positional.size() == 1 ? QJsonDocument(all.first().toObject()) : QJsonDocument(all);
        outputFailed = !streams.out(QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
    }
    if (outputFailed)
        return 1;
    return status;
}

} // namespace trimly
