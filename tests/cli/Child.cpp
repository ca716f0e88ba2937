#include "Child.h"

#include "Paths.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testkit {

namespace {

// The inherited environment with English texts.
std::vector<std::string> environment()
{
    std::vector<std::string> env;
    auto language = [](const std::string& entry) {
        for (const char* name : {"LANGUAGE=", "LANG=", "LC_ALL=", "LC_MESSAGES="})
            if (entry.rfind(name, 0) == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!language(*e))
            env.push_back(*e);
    env.push_back("LANGUAGE=en");
    env.push_back("LANG=C.UTF-8");
    return env;
}

// Starts `program` with `args` (bytes as pathBytes gives them) in a process
// group of its own, standard output to `outFile`, standard error to `errFile`.
pid_t spawn(const std::vector<QByteArray>& program, const QStringList& args, const QByteArray& outFile,
            const QByteArray& errFile = "/dev/null")
{
    std::vector<QByteArray> bytes = program;
    for (const QString& a : args)
        bytes.push_back(trimly::pathBytes(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment();
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(error));
    return pid;
}

} // namespace

Measured runMeasured(const QStringList& args, double timeoutSeconds, qint64 addressSpace)
{
    // The output goes to a folder of its own, never beside the input. The
    // peak comes from time(1): a child's own maximum resident size, as wait4
    // reports it here, starts from this test's size at the moment it was
    // started.
    QTemporaryDir folder;
    const QByteArray outFile = QFile::encodeName(folder.filePath(QStringLiteral("out")));
    const QByteArray errFile = QFile::encodeName(folder.filePath(QStringLiteral("err")));
    const QByteArray peakFile = QFile::encodeName(folder.filePath(QStringLiteral("peak")));
    const auto start = std::chrono::steady_clock::now();
    std::vector<QByteArray> program{"/usr/bin/time", "-f", "%M", "-o", peakFile};
    if (addressSpace > 0)   // prlimit runs the program in its own place: time(1) measures it
        program.insert(program.end(), {"/usr/bin/prlimit", "--as=" + QByteArray::number(addressSpace), "--"});
    program.push_back(ZTRIMLY_BINARY);
    const pid_t pid = spawn(program, args, outFile, errFile);

    Measured m;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeoutSeconds) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            m.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.status = !m.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile out(folder.filePath(QStringLiteral("out")));
    if (out.open(QIODevice::ReadOnly))
        m.out = out.readAll();
    QFile err(folder.filePath(QStringLiteral("err")));
    if (err.open(QIODevice::ReadOnly))
        m.err = err.readAll();
    QFile peak(folder.filePath(QStringLiteral("peak")));
    if (peak.open(QIODevice::ReadOnly))   // after a line on a failed exit status, if any
        m.peakKiB = peak.readAll().trimmed().split('\n').last().toLong();
    return m;
}

pid_t startTrimly(const QStringList& args)
{
    return spawn({ZTRIMLY_BINARY}, args, "/dev/null");
}

} // namespace testkit
