// Numbers as text, the same under every locale. Qt switches the C library to
// the user's locale once an application object exists, so nothing here uses
// printf-family formatting or strtod without an explicit C locale.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace trimly {

// C "%.<digits>g" with "." as decimal point: "%.15g" for markup, "%.14g" for
// project values, "%g" (6 digits) for result names.
QString formatG(double value, int digits);
// The same into `buffer`, allocating nothing: the view points into it.
QByteArrayView formatG(double value, int digits, char (&buffer)[64]);

// C fixed-point formats ("%.3f", "%+7.2f", ...) with "." as decimal point.
// `format` holds exactly one floating conversion.
QString formatFixed(const char* format, double value);

// The whole text must be one number as strtod reads it in the C locale: an
// optional sign ("+" too), digits, fraction, exponent, hex floats, inf and nan
// words. Empty text, a leading blank or NUL, or anything left over: none.
// Text longer than longestNumber is none as well: no project writes such a
// number, and reading one would take copies of its whole.
std::optional<double> parseNumber(const QString& text);
constexpr qsizetype longestNumber = 4096;

// The same for UTF-8 bytes.
std::optional<double> parseNumber(QByteArrayView text);
inline std::optional<double> parseNumber(const char* text) { return parseNumber(QByteArrayView(text)); }

} // namespace trimly
