// Start: the command-line mode first; otherwise the windowed application,
// from its own module, so that the command line maps QtCore alone.
#include "app/Entry.h"
#include "cli/CommandLine.h"
#include "Engine.h"
#include "Paths.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <string>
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

// The folder the running program lies in, as the file system names it; empty
// when it cannot be told.
std::string programFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return {};
    std::string path(buffer, size_t(n));
    return path.substr(0, path.rfind('/'));
}

int failWindow(const QString& message)
{
    const QByteArray text = trimly::pathBytes(message + QLatin1Char('\n'));
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    return 1;
}

// Loads the window's module, next to the program first, then where it is
// installed, and hands it the arguments.
int runWindow(int& argc, char** argv)
{
    const std::string folder = programFolder();
    for (const char* place : {"/", "/../lib/ztrimly/"}) {
        const std::string path = folder + place + ZTRIMLY_WINDOW_MODULE;
        if (folder.empty() || ::access(path.c_str(), F_OK) != 0)
            continue;
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        const auto entry = module ? reinterpret_cast<WindowEntry>(::dlsym(module, "ztrimly_run_window")) : nullptr;
        if (!entry) {
            const char* why = ::dlerror();
            return failWindow(trimly::pick(QStringLiteral("The window could not be started: "),
                                           QStringLiteral("Pencere başlatılamadı: ")) +
                              QString::fromLocal8Bit(why ? why : path.c_str()));
        }
        return entry(&argc, argv);
    }
    return failWindow(trimly::pick(
        QStringLiteral("The window is not installed: " ZTRIMLY_WINDOW_MODULE " is neither next to the program nor in "
                       "../lib/ztrimly. --plan and --apply work without it."),
        QStringLiteral("Pencere kurulu değil: " ZTRIMLY_WINDOW_MODULE " ne programın yanında ne de ../lib/ztrimly "
                       "içinde. --plan ve --apply onsuz da çalışır.")));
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
    return runWindow(argc, argv);
}
