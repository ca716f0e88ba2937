#include "text/Numbers.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace trimly {

QByteArrayView formatG(double value, int digits, char (&buffer)[64])
{
    // std::to_chars formats as printf does in the "C" locale.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    return QByteArrayView(buffer, result.ptr - buffer);
}

QString formatG(double value, int digits)
{
    char buffer[64];
    const QByteArrayView text = formatG(value, digits, buffer);
    return QString::fromLatin1(text.data(), text.size());
}

namespace {
locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

QString formatFixed(const char* format, double value)
{
    // The C library's own rounding (QString::asprintf rounds differently), in
    // the C locale for this thread only while it formats.
    const locale_t previous = uselocale(cLocale());
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    uselocale(previous);
    return QString::fromLatin1(buffer, n < 0 ? 0 : std::min(n, int(sizeof buffer) - 1));
}

std::optional<double> parseNumber(const QString& text)
{
    if (text.size() > longestNumber)
        return std::nullopt;
    return parseNumber(QByteArrayView(text.toUtf8()));
}

namespace {
static_assert(FLT_EVAL_METHOD == 0, "the quick decimals below round once only when doubles are computed as doubles");

// Plain decimals, the numbers projects are made of, read without a copy:
// std::from_chars rounds correctly as strtod does, so both give the same
// double. Anything else (hex, inf, nan, ranges it cannot hold) says none here
// and is left to strtod.
std::optional<double> plainDecimal(QByteArrayView text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    // Plain decimals of up to 15 digits ("0", "-1", "1.175940215"): their
    // digits make an integer a double holds exactly, and dividing it by a
    // power of ten a double also holds exactly rounds once, as strtod does
    // (in double precision: the assertion below).
    if (text.size() <= 17) {
        const bool minus = *p == '-';
        const char* q = p + (minus ? 1 : 0);
        quint64 digits = 0;
        int count = 0;
        int fraction = -1;   // digits after the point, once there is one
        for (; q != end; ++q) {
            if (*q >= '0' && *q <= '9') {
                digits = digits * 10 + quint64(*q - '0');
                ++count;
                if (fraction >= 0)
                    ++fraction;
            } else if (*q == '.' && fraction < 0 && count > 0) {
                fraction = 0;
            } else {
                break;
            }
        }
        if (q == end && count > 0 && count <= 15 && fraction != 0) {
            static constexpr double tens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                              1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
            const double value = fraction > 0 ? double(digits) / tens[fraction] : double(digits);
            return minus ? -value : value;   // "-0" is minus zero, as strtod reads it
        }
    }
    for (const char* q = p; q != end; ++q)
        if (!((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E' || *q == '-' || *q == '+'))
            return std::nullopt;
    if (*p == '+') {   // strtod takes one plus sign; from_chars none
        ++p;
        if (p == end || !((*p >= '0' && *p <= '9') || *p == '.'))
            return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(p, end, value);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}
} // namespace

std::optional<double> parseNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > longestNumber)
        return std::nullopt;
    if (const auto plain = plainDecimal(text))
        return plain;
    const QByteArray bytes = text.toByteArray();   // strtod reads up to a NUL
    if (bytes.front() == '\0' || isBlank(bytes.front()))
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale());
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

} // namespace trimly
