#include "Engine.h"
#include "Paths.h"
#include "text/Numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trimly {

double decibels(double x)
{
    return x > 0 ? 20 * std::log10(x) : -144;
}

double linear(double db)
{
    return std::pow(10.0, db / 20);
}

void gainRule(Row& row, double P, double g, double T, double M, std::optional<double> C, std::optional<double> F)
{
    // "nan" and "inf" read as numbers from a project; no gain can follow from them.
    if (!std::isfinite(P) || !std::isfinite(g)) {
        row.skip = notANumberMessage();
        return;
    }
    double k = linear(T) / P;
    bool limited = false;

    // Fader maximum: land exactly on it when starting below it; a fader already
    // at or above it keeps the clip gain.
    if (g / k > M + gainTolerance) {
        limited = true;
        k = (g <= M && g / M < 1) ? g / M : 1;
    }
    if (C && k > *C) {
        k = std::max(*C, 1.0);
        limited = true;
    }
    if (F && g / k < *F) {
        k = std::max(g / *F, 1.0);
        limited = true;
    }
    // A peak so small that its gain is not a usable number (an almost silent
    // float file, a volume of 1e-320) would write infinite or zero values.
    // Gain copies apply k as a 32-bit float: it must fit one (converting a
    // larger double is undefined, not infinity).
    const double fresh = g / k;
    if (!std::isfinite(k) || k > double(std::numeric_limits<float>::max()) || !std::isfinite(fresh) || !(fresh > 0) ||
        !(k > 0)) {
        row.skip = silentMessage();
        return;
    }
    row.k = k;
    row.peak = decibels(P);
    row.old = g;
    row.fresh = fresh;
    row.limited = limited;
}

void gainRule(Row& row, double P, double g, double T, double M, std::optional<double> C, std::optional<double> F,
              std::optional<double> truePeakCeiling)
{
    if (!truePeakCeiling) {
        gainRule(row, P, g, T, M, C, F);
        return;
    }
    const bool binding = !C || *truePeakCeiling < *C;
    gainRule(row, P, g, T, M, binding ? truePeakCeiling : C, F);
    if (binding && !row.skip && row.limited && row.k == std::max(*truePeakCeiling, 1.0) &&
        linear(T) / P > *truePeakCeiling)
        row.note = pick(QStringLiteral("the true peak would pass -1 dBTP"), QStringLiteral("true peak -1 dBTP'yi aşardı"));
}

double followedMaximum(double g, double M, const std::vector<double>& points, double pointMax)
{
    double highest = 0;
    for (double p : points)
        if (std::isfinite(p))
            highest = std::max(highest, p);
    // A point at the maximum allows what a fader at it does: g over that ratio.
    return highest > 0 ? std::min(M, g * pointMax / highest) : M;
}

double followedFloor(double g, double F, const std::vector<double>& points, double pointFloor, double downAt)
{
    double lowest = HUGE_VAL;
    for (double p : points)
        if (std::isfinite(p) && p > downAt)
            lowest = std::min(lowest, p);
    return lowest < HUGE_VAL ? std::max(F, g * pointFloor / lowest) : F;
}

bool isAdjusted(const Row& row)
{
    return !row.skip && std::abs(decibels(row.k)) > adjustedThresholdDb;
}

std::vector<Row> adjustedRows(const std::vector<Row>& rows)
{
    std::vector<Row> out;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(out), isAdjusted);
    return out;
}

QString outputPath(const QString& input, double target, Measure measure)
{
    const QString path = cleanPath(input);
    QString base = path;
    QString ext;
    const QString extension = extensionOf(path);
    if (!statusOf(path).directory && !extension.isEmpty()) {
        ext = QLatin1Char('.') + extension;
        base.chop(ext.size());
    }
    const QString unit = measure == Measure::truePeak ? QStringLiteral(" dBTP")
                         : measure == Measure::loudness ? QStringLiteral(" LUFS")
                                                          : QString();
    const QString stem = base + QStringLiteral(" - Trimly ") + formatG(target, 6) + unit;
    QString candidate = stem + ext;
    // A dangling link still takes its name.
    auto taken = [](const QString& p) {
        const FileStatus status = statusOf(p);
        return status.exists || status.link;
    };
    for (int n = 2; taken(candidate); ++n)
        candidate = stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + ext;
    return candidate;
}

} // namespace trimly
