// The program's start: the command line maps no GUI library; the window comes
// from its module, next to the program or where it is installed, and without
// it the window is refused with a message while the command line still works.
#include "TestKit.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// A folder holding one short 16-bit WAVE file.
QString oneFileFolder(const testkit::Scratch& s)
{
    QByteArray wav("RIFF");
    auto u32 = [&wav](uint32_t v) { for (int i = 0; i < 4; ++i) wav.append(char(v >> (8 * i))); };
    auto u16 = [&wav](uint16_t v) { wav.append(char(v)).append(char(v >> 8)); };
    u32(36 + 8);
    wav.append("WAVEfmt ");
    u32(16), u16(1), u16(1), u32(48000), u32(96000), u16(2), u16(16);
    wav.append("data");
    u32(8), u16(0), u16(16384), u16(uint16_t(-8192)), u16(0);
    s.file("Stems/Kick.wav", wav);
    return s.path("Stems");
}

// Runs `program` with `args` in an English environment with `env` added.
testkit::Run run(const QString& program, const QStringList& args, const QStringList& env = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LANGUAGE", "en");
    environment.insert("LANG", "C.UTF-8");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    for (const QString& entry : env)
        environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
    process.setProcessEnvironment(environment);
    process.start(program, args);
    testkit::Run result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "did not finish: " << program.toStdString();
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// A copy of the program at `path`, alone in its folder.
QString copyOfProgram(const QString& path)
{
    QDir().mkpath(path.section('/', 0, -2));
    if (!QFile::copy(ZTRIMLY_BINARY, path))
        throw std::runtime_error("cannot copy the program");
    return path;
}

} // namespace

TEST(Start, CommandLineLoadsNoGuiLibrary)
{
    testkit::Scratch s;
    const QString stems = oneFileFolder(s);
    const QString log = s.folder("ld") + "/libs";
    const auto r = run(ZTRIMLY_BINARY, {"--plan", stems, "-12"}, {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + log});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Kick -5.979 5.979 \n");
    QString loaded;
    for (const QString& name : QDir(s.path("ld")).entryList(QDir::Files))
        loaded += QString::fromUtf8(testkit::readAll(s.path("ld/") + name));
    EXPECT_TRUE(loaded.contains("libQt6Core.so")) << "no loader log";
    for (const char* gui : {"libQt6Gui", "libQt6Widgets", "libQt6DBus", "libQt6Concurrent", "ztrimly-window"})
        EXPECT_FALSE(loaded.contains(gui)) << gui;
}

TEST(Start, WithoutItsModuleTheWindowIsRefusedAndTheCommandLineWorks)
{
    testkit::Scratch s;
    const QString stems = oneFileFolder(s);
    const QString program = copyOfProgram(s.path("alone/bin/ztrimly"));
    const QString missing = "The window is not installed: ztrimly-window.so is neither next to the program nor in "
                            "../lib/ztrimly. --plan and --apply work without it.\n";
    const QString png = s.path("shot.png");
    struct Case { QStringList args, env; QString err; };
    const Case cases[] = {
        {{}, {}, missing},
        {{stems}, {}, missing},
        {{"--snapshot", stems, png}, {}, missing},
        {{}, testkit::turkish(), QString::fromUtf8("Pencere kurulu değil: ztrimly-window.so ne programın yanında ne de "
                                                   "../lib/ztrimly içinde. --plan ve --apply onsuz da çalışır.\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto r = run(program, c.args, c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(QFile::exists(png));
    const auto plan = run(program, {"--plan", stems, "-12"});
    EXPECT_EQ(plan.status, 0);
    EXPECT_EQ(plan.out, "Kick -5.979 5.979 \n");

    // A file of that name that is no module: refused with the loader's reason.
    s.file("alone/bin/ztrimly-window.so", "not a module");
    const auto broken = run(program, {});
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.err.startsWith("The window could not be started: ")) << broken.err.toStdString();
}

TEST(Start, FindsItsModuleWhereItIsInstalled)
{
    testkit::Scratch s;
    const QString stems = oneFileFolder(s);
    const QString program = copyOfProgram(s.path("prefix/bin/ztrimly"));
    s.folder("prefix/lib/ztrimly");
    ASSERT_TRUE(QFile::copy(ZTRIMLY_WINDOW_MODULE_FILE, s.path("prefix/lib/ztrimly/ztrimly-window.so")));
    // The module's own answer: a snapshot refused before anything is read.
    const auto r = run(program, {"--snapshot", stems, stems + "/shot.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith("The image would replace or go inside what it shows")) << r.err.toStdString();
}
