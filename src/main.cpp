// Start: the command-line mode first; otherwise the windowed application.
#include "cli/CommandLine.h"

#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

QStringList argumentList(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char** argv)
{
    const QStringList args = argumentList(argc, argv);
    // The command line writes nothing to standard error, Qt's own warnings included.
    const QtMessageHandler previous = qInstallMessageHandler(quietMessages);
    QString out;
    if (const auto status = trimly::runCommandLine(args, out)) {
        const QByteArray bytes = out.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
        return *status;
    }
    qInstallMessageHandler(previous);
    std::fputs("Z Trimly\n"
               "usage: ztrimly --plan PATH TARGET_DB\n"
               "       ztrimly --apply PATH TARGET_DB\n"
               "The window is not part of this build yet.\n",
               stdout);
    return 2;
}
