// The write of a new copy alone, timed inside the process: analyses the
// project (untimed), then times the plan's write, removes the copy and prints
// the nanoseconds it took.
//   project_write PROJECT TARGET
#include "Engine.h"
#include "files/Staging.h"
#include "Paths.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: project_write PROJECT TARGET\n", stderr);
        return 2;
    }
    using namespace trimly;
    try {
        const Plan plan = analyseProject(pathFromBytes(QByteArrayView(argv[1])), std::atof(argv[2]));
        const auto t0 = std::chrono::steady_clock::now();
        const QString out = plan.write();
        const auto t1 = std::chrono::steady_clock::now();
        removeItem(out);
        std::printf("%lld\n", static_cast<long long>(std::chrono::nanoseconds(t1 - t0).count()));
    } catch (const EngineError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.errorDescription()));
        return 1;
    }
    return 0;
}
