// Runs under the locale named by its argument (set in LANG and LC_ALL by the
// test registration) with an application object present, which switches the C
// library to that locale. Numbers must read and write the same as under C.
#include "Engine.h"
#include "text/Numbers.h"
#include "text/Patterns.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* wanted = argc > 1 ? argv[1] : "C";
    const char* active = std::setlocale(LC_NUMERIC, nullptr);
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::printf("FAILED: %s (locale %s)\n", what, active);
            ++failures;
        }
    };
    // The locale must really be active, or this test would prove nothing.
    check(std::strcmp(active, wanted) == 0, "requested locale is active (is it generated?)");
    if (std::strncmp(wanted, "de_", 3) == 0 || std::strncmp(wanted, "tr_", 3) == 0) {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        check(std::strcmp(probe, "0,5") == 0, "the C library writes a decimal comma here");
    }

    using namespace trimly;
    check(formatG(0.5, 15) == "0.5", "%.15g");
    check(formatG(1.0 / 3, 14) == "0.33333333333333", "%.14g");
    check(formatG(-7.25, 6) == "-7.25", "%g");
    check(formatFixed("%.3f", -6.0206) == "-6.021", "%.3f");
    check(formatFixed("%+7.2f", 6.0) == "  +6.00", "%+7.2f");
    check(formatFixed("%+.1f", -1.25) == "-1.2", "%+.1f");
    check(parseNumber("0.5") == 0.5, "parse 0.5");
    check(!parseNumber("0,5"), "reject 0,5");
    check(parseNumber("-1.5e2") == -150, "parse exponent");
    check(setAttribute("<a/>", "v", 0.25) == "<a v=\"0.25\"/>", "setAttribute");
    check(outputPath("/nonexistent/Mix.rpp", -6.5) == "/nonexistent/Mix - Trimly -6.5.rpp", "outputPath");

    std::printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
    return failures ? 1 : 0;
}
