// The start floor of a program that does what a tiny plan needs and no more:
// QtCore for its arguments and folder listing, libsndfile to read each file's
// samples, and the largest magnitude printed. The start bench runs it beside
// ztrimly, so the ratio counts what ztrimly adds over the libraries it needs.
#include <QDir>
#include <QString>
#include <QStringList>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    float peak = 0;
    for (const QString& arg : args.mid(1)) {
        const QDir folder(arg);
        if (!folder.exists())
            continue;
        for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
            SF_INFO info{};
            SNDFILE* f = sf_open(folder.filePath(name).toLocal8Bit().constData(), SFM_READ, &info);
            if (!f)
                continue;
            std::vector<float> block(size_t(4096 * info.channels));
            for (sf_count_t got; (got = sf_readf_float(f, block.data(), 4096)) > 0;)
                for (sf_count_t i = 0; i < got * info.channels; ++i)
                    peak = std::max(peak, std::fabs(block[size_t(i)]));
            sf_close(f);
        }
    }
    std::printf("%s: %.2f dBFS\n", args.join(QLatin1Char(' ')).toUtf8().constData(), 20 * std::log10(peak));
    return 0;
}
