// The plan as data: the JSON and TSV the command line prints, which the
// window's Copy plan and Export plan give too.
#include "cli/Report.h"

#include "Paths.h"
#include "text/Numbers.h"

#include <QJsonDocument>

#include <cmath>

namespace trimly {

// Printable on one line: control characters (line breaks in a file name) as spaces.
QString oneLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return out;
}

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::studio: return "studio-one";
    case Kind::reaper: return "reaper";
    case Kind::ableton: return "ableton-live";
    case Kind::dawproject: return "dawproject";
    case Kind::ardour: return "ardour";
    case Kind::folder: return "folder";
    }
    return "";
}

const char* measureName(Measure measure)
{
    switch (measure) {
    case Measure::peak: return "peak";
    case Measure::truePeak: return "true-peak";
    case Measure::loudness: return "loudness";
    }
    return "";
}

// A reason's stable code: its English words in lower case, joined by "-",
// without the ", left untouched" every reason ends with.
QString reasonCode(const QString& reason)
{
    QString english = englishOf(reason);
    english.remove(QLatin1String(", left untouched"));
    QString code;
    for (const QChar c : english.toLower()) {
        if (c.isLetterOrNumber())
            code += c;
        else if (!code.isEmpty() && !code.endsWith(QLatin1Char('-')))
            code += QLatin1Char('-');
    }
    while (code.endsWith(QLatin1Char('-')))
        code.chop(1);
    return code;
}

QString trackStatus(const Row& row)
{
    if (row.skip)
        return QStringLiteral("skipped");
    if (!isAdjusted(row))
        return QStringLiteral("unchanged");
    return row.limited ? QStringLiteral("limit") : QStringLiteral("adjusted");
}

// Decibels to a thousandth, as the text plan shows them.
static double rounded(double db)
{
    const double r = std::round(db * 1000) / 1000;
    return r == 0 ? 0.0 : r;
}

QJsonObject trackJson(const Row& row)
{
    QJsonObject track{{"name", readable(row.name)}, {"status", trackStatus(row)}};
    if (row.skip) {
        track.insert("reason", reasonCode(*row.skip));
        track.insert("reasonText", *row.skip);
        for (const char* key : {"levelBefore", "levelAfter", "clipGainChange", "faderBefore", "faderAfter"})
            track.insert(key, QJsonValue::Null);
        return track;
    }
    track.insert("reason", QJsonValue::Null);
    track.insert("reasonText", QJsonValue::Null);
    const double change = decibels(row.k);
    track.insert("levelBefore", rounded(row.peak));
    track.insert("levelAfter", rounded(row.peak + change));
    track.insert("clipGainChange", rounded(change));
    track.insert("faderBefore", rounded(decibels(row.old)));
    track.insert("faderAfter", rounded(decibels(row.fresh)));
    if (row.followed)   // only when asked to follow, so the default output stays as it was
        track.insert("automation", QStringLiteral("followed"));
    return track;
}

static QString number(const QJsonValue& value)
{
    return value.isNull() ? QString() : formatFixed("%.3f", value.toDouble());
}

QString tsvLines(const QString& path, const QJsonArray& tracks)
{
    QString out;
    for (const QJsonValue& v : tracks) {
        const QJsonObject t = v.toObject();
        QStringList fields = {readable(path), t["name"].toString(), t["status"].toString(), t["reason"].toString()};
        for (const char* key : {"levelBefore", "levelAfter", "clipGainChange", "faderBefore", "faderAfter"})
            fields << number(t[key]);
        for (QString& f : fields)   // a field never holds the separators
            f = oneLine(f).replace(QLatin1Char('\t'), QLatin1Char(' '));
        out += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

QString tsvHeading()
{
    return QStringLiteral("project\tname\tstatus\treason\tlevel_before\tlevel_after\tclip_gain_change\tfader_before\tfader_after\n");
}

QJsonObject planJson(const QString& input, Kind kind, Measure measure, double target, const QString& output,
                     const std::vector<Row>& rows)
{
    QJsonObject json;
    json.insert("input", readable(input));
    json.insert("kind", kindName(kind));
    json.insert("measure", measureName(measure));
    json.insert("target", target);
    json.insert("output", readable(output));
    QJsonArray tracks;
    for (const Row& row : rows)
        tracks.append(trackJson(row));
    json.insert("tracks", tracks);
    return json;
}

QString planTsv(const QString& input, const std::vector<Row>& rows)
{
    QJsonArray tracks;
    for (const Row& row : rows)
        tracks.append(trackJson(row));
    return tsvHeading() + tsvLines(input, tracks);
}

QString planCsv(const QString& input, const std::vector<Row>& rows)
{
    auto field = [](QString f) {
        if (f.contains(QLatin1Char(',')) || f.contains(QLatin1Char('"')) || f.contains(QLatin1Char('\n')) || f.contains(QLatin1Char('\r')))
            return QLatin1Char('"') + f.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        return f;
    };
    QString out;
    for (const QString& line : planTsv(input, rows).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QStringList fields = line.split(QLatin1Char('\t'));
        for (QString& f : fields)
            f = field(f);
        out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out;
}

} // namespace trimly
