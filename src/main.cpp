// Start: the command-line mode first; otherwise the windowed application,
// from its own module, so that the command line maps QtCore alone.
#include "app/Entry.h"
#include "cli/CommandLine.h"
#include "Engine.h"
#include "Paths.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// The command line's own messages go to standard error, but nothing else:
// not Qt's warnings, and not the notes some decoders print there on their
// own. Returns where the program's messages are to be written.
int silenceStandardError()
{
    const int own = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return own;
}

bool writeAllTo(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

// Set by SIGINT and SIGTERM: the run stops as the engine's stop flag says.
std::atomic<bool> interrupted{false};

void stopOnSignals()
{
    struct sigaction action{};
    action.sa_handler = [](int) { interrupted.store(true); };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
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
    for (const char* place : {"/", "/../" ZTRIMLY_LIBDIR "/ztrimly/", "/../lib/ztrimly/"}) {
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
                       "../" ZTRIMLY_LIBDIR "/ztrimly. --plan and --apply work without it."),
        QStringLiteral("Pencere kurulu değil: " ZTRIMLY_WINDOW_MODULE " ne programın yanında ne de ../" ZTRIMLY_LIBDIR "/ztrimly "
                       "içinde. --plan ve --apply onsuz da çalışır.")));
}

} // namespace

int main(int argc, char** argv)
{
    const QStringList args = argumentList(argc, argv);
    if (trimly::isCommand(args)) {
        const int err = silenceStandardError();
        stopOnSignals();
        trimly::Streams streams;
        bool outputFailed = false;
        streams.err = [err](const QString& text) { writeAllTo(err, trimly::pathBytes(text)); };
        streams.out = [&](const QString& text) {
            if (outputFailed)
                return false;
            if (writeAllTo(STDOUT_FILENO, trimly::pathBytes(text)))
                return true;
            outputFailed = true;
            streams.err(QStringLiteral("ztrimly: standard output: ") + QString::fromLocal8Bit(std::strerror(errno)) +
                        QLatin1Char('\n'));
            return false;
        };
        // A counter that redraws in place, on a terminal only.
        if (err >= 0 && ::isatty(err))
            streams.progress = [err](const QString& text) {
                writeAllTo(err, QByteArray("\r") + trimly::pathBytes(text) + "\x1b[K");
            };
        return trimly::runCommandLine(args, streams, &interrupted);
    }
    return runWindow(argc, argv);
}
