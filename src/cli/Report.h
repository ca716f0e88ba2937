// The plan as data, one schema for the command line's --format json and
// --format tsv and the window's Copy plan and Export plan.
#pragma once

#include "Engine.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace trimly {

// Printable on one line: control characters (line breaks in a file name) as spaces.
QString oneLine(const QString& text);

// The names of a kind and a measure in the output: "reaper", "true-peak".
const char* kindName(Kind kind);
const char* measureName(Measure measure);

// A reason's stable code: its English words in lower case, joined by "-",
// without the ", left untouched" every reason ends with.
QString reasonCode(const QString& reason);

// "adjusted", "limit", "unchanged" or "skipped".
QString trackStatus(const Row& row);

// One track: name, status, reason, reasonText and the five levels in dB to a
// thousandth (null for a skipped track).
QJsonObject trackJson(const Row& row);

// One project: input, kind, measure, target, output and its tracks.
QJsonObject planJson(const QString& input, Kind kind, Measure measure, double target, const QString& output,
                     const std::vector<Row>& rows);

// The TSV heading, and one line per track of a project.
QString tsvHeading();
QString tsvLines(const QString& path, const QJsonArray& tracks);
// The heading and the project's lines.
QString planTsv(const QString& input, const std::vector<Row>& rows);
// The same columns as comma-separated values (RFC 4180: a field with a
// comma, a quotation mark or a line break is quoted, its marks doubled).
QString planCsv(const QString& input, const std::vector<Row>& rows);

} // namespace trimly
