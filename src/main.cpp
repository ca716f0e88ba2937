// Start: the command-line mode first; otherwise the windowed application.
#include "app/Delegate.h"
#include "cli/CommandLine.h"
#include "Paths.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

QStringList argumentList(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << trimly::pathFromBytes(QByteArrayView(argv[i]));   // paths keep their bytes
    return args;
}

// The command line writes nothing to standard error: not Qt's warnings, and
// not the notes some decoders print there on their own.
void silenceStandardError()
{
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

} // namespace

int main(int argc, char** argv)
{
    const QStringList args = argumentList(argc, argv);
    if (trimly::isCommand(args)) {
        silenceStandardError();
        QString out;
        const int status = trimly::runCommandLine(args, out).value_or(2);
        const QByteArray bytes = trimly::pathBytes(out);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
        return status;
    }
    return trimly::runApplication(argc, argv, args);
}
