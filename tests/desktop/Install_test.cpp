// cmake --install into a prefix of the test's own: the program, its window
// module, and what a desktop needs to list it and offer it for the project
// kinds, each accepted by the validator of its kind.
#include "TestKit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Ran {
    int status = -1;
    QString out;   // standard output and error together
};

// Runs `program`; `data` (when given) is where the desktop looks for data,
// so that tools do not remark that the prefix is outside it.
Ran run(const QString& program, const QStringList& args, const QString& data = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DESTDIR");   // installed straight into the prefix
    if (!data.isEmpty())
        environment.insert("XDG_DATA_DIRS", data);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    Ran ran;
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << program.toStdString() << " is not installed (./dev installs it)";
        return ran;
    }
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "did not finish: " << program.toStdString();
        return ran;
    }
    ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = QString::fromUtf8(process.readAllStandardOutput());
    return ran;
}

// Width and height from a PNG file's header; none when it is not a PNG.
std::optional<QSize> pngSize(const QString& path)
{
    const QByteArray bytes = testkit::readAll(path);
    if (bytes.size() < 24 || !bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.mid(12, 4) != "IHDR")
        return std::nullopt;
    auto u32 = [&](int at) {
        return int((uchar(bytes[at]) << 24) | (uchar(bytes[at + 1]) << 16) | (uchar(bytes[at + 2]) << 8) | uchar(bytes[at + 3]));
    };
    return QSize(u32(16), u32(20));
}

QStringList filesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(root.size() + 1);
    files.sort();
    return files;
}

const QStringList projectTypes{"application/x-studio-one-song", "application/x-reaper-project",
                               "application/x-ableton-live-set", "application/x-dawproject", "application/x-ardour"};

} // namespace

TEST(Install, GivesTheProgramAValidDesktopEntryIconMetainfoAndMimePackage)
{
    testkit::Scratch s;
    const QString prefix = s.path("prefix");
    const Ran install = run(CMAKE_COMMAND, {"--install", ZTRIMLY_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.out.toStdString();

    const QStringList files = filesUnder(prefix);
    for (const char* expected : {"bin/ztrimly", "lib/ztrimly/ztrimly-window.so",
                                 "share/applications/org.ztrimly.ZTrimly.desktop",
                                 "share/metainfo/org.ztrimly.ZTrimly.metainfo.xml",
                                 "share/mime/packages/org.ztrimly.ZTrimly.xml",
                                 "share/icons/hicolor/scalable/apps/org.ztrimly.ZTrimly.svg"})
        EXPECT_TRUE(files.contains(expected)) << expected;

    // The desktop entry and the metainfo, as their validators see them.
    const QString entry = prefix + "/share/applications/org.ztrimly.ZTrimly.desktop";
    const Ran desktop = run("desktop-file-validate", {entry});
    EXPECT_EQ(desktop.status, 0);
    EXPECT_TRUE(desktop.out.isEmpty()) << desktop.out.toStdString();
    const Ran metainfo = run("appstreamcli", {"validate", "--no-net", prefix + "/share/metainfo/org.ztrimly.ZTrimly.metainfo.xml"});
    EXPECT_EQ(metainfo.status, 0) << metainfo.out.toStdString();
    const QString text = QString::fromUtf8(testkit::readAll(entry));
    EXPECT_TRUE(text.contains("\nExec=ztrimly %f\n"));
    EXPECT_TRUE(text.contains("\nName=Z Trimly\n"));
    EXPECT_TRUE(text.contains("\nCategories=Audio;AudioVideo;\n"));
    EXPECT_TRUE(text.contains("\nMimeType=" + projectTypes.join(';') + ";inode/directory;\n"));
    // The window is known by its class; the entry is offered for the types
    // and made the default of none: the DAWs keep theirs.
    EXPECT_TRUE(text.contains("\nStartupWMClass=ztrimly\n"));
    EXPECT_TRUE(files.filter(QRegularExpression("mimeapps\\.list$")).isEmpty()) << files.join('\n').toStdString();

    // The icon: a well-formed SVG, and each PNG as large as its folder says.
    QFile svg(prefix + "/share/icons/hicolor/scalable/apps/org.ztrimly.ZTrimly.svg");
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svg);
    ASSERT_TRUE(xml.readNextStartElement());
    EXPECT_EQ(xml.name(), QLatin1String("svg"));
    while (!xml.atEnd())
        xml.readNext();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    int sizes = 0;
    for (const QString& file : files.filter(QRegularExpression("^share/icons/hicolor/\\d+x\\d+/apps/org\\.ztrimly\\.ZTrimly\\.png$"))) {
        const int side = file.section('/', 3, 3).section('x', 0, 0).toInt();
        EXPECT_EQ(pngSize(prefix + '/' + file), QSize(side, side)) << file.toStdString();
        ++sizes;
    }
    EXPECT_GE(sizes, 4);

    // The MIME package, read by the system's own tool into a database of its
    // own without a complaint: it gives the five project kinds their names,
    // and the desktop's cache offers the entry for each.
    const QString data = s.folder("data");
    QDir().mkpath(data + "/mime/packages");
    ASSERT_TRUE(QFile::copy(prefix + "/share/mime/packages/org.ztrimly.ZTrimly.xml", data + "/mime/packages/org.ztrimly.ZTrimly.xml"));
    const Ran mime = run("update-mime-database", {data + "/mime"}, data);
    EXPECT_EQ(mime.status, 0);
    EXPECT_TRUE(mime.out.isEmpty()) << mime.out.toStdString();
    const QString globs = QString::fromUtf8(testkit::readAll(data + "/mime/globs2"));
    for (const auto& [type, glob] : {std::pair{"application/x-studio-one-song", "*.song"},
                                     {"application/x-reaper-project", "*.rpp"},
                                     {"application/x-ableton-live-set", "*.als"},
                                     {"application/x-dawproject", "*.dawproject"},
                                     {"application/x-ardour", "*.ardour"}})
        EXPECT_TRUE(globs.contains(QString(":%1:%2\n").arg(type, glob))) << type;
    EXPECT_TRUE(testkit::readAll(data + "/mime/magic").contains("<REAPER_PROJECT"));
    // A session of another name is known by its root element.
    EXPECT_TRUE(testkit::readAll(data + "/mime/XMLnamespaces").contains(" Session application/x-ardour\n"));
    const QString cache = QString::fromUtf8(testkit::readAll(prefix + "/share/applications/mimeinfo.cache"));
    for (const QString& type : projectTypes)
        EXPECT_TRUE(cache.contains(type + "=org.ztrimly.ZTrimly.desktop;")) << type.toStdString();
}

TEST(Package, MakesADebThatInstallsAndRuns)
{
    // The .deb of ./dev package, unpacked into a root of the test's own: the
    // program runs from there and finds its window module beside it.
    testkit::Scratch s;
    const Ran pack = run(CPACK_COMMAND, {"-G", "DEB", "--config", ZTRIMLY_BUILD_DIR "/CPackConfig.cmake", "-B", s.path("out")});
    ASSERT_EQ(pack.status, 0) << pack.out.toStdString();
    const QStringList debs = QDir(s.path("out")).entryList({"*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << pack.out.toStdString();
    const QString deb = s.path("out/" + debs[0]);
    EXPECT_EQ(debs[0], "ztrimly_" ZTRIMLY_VERSION "_amd64.deb");

    const Ran fields = run("dpkg-deb", {"--field", deb, "Package", "Version", "Depends", "Recommends", "Section"});
    EXPECT_EQ(fields.status, 0);
    EXPECT_TRUE(fields.out.contains("Package: ztrimly\n")) << fields.out.toStdString();
    EXPECT_TRUE(fields.out.contains("Version: " ZTRIMLY_VERSION "\n")) << fields.out.toStdString();
    for (const char* library : {"libqt6core6", "libsndfile1", "libpcre2-16-0"})
        EXPECT_TRUE(fields.out.section("Depends:", 1).section('\n', 0, 0).contains(library)) << library << "\n" << fields.out.toStdString();
    EXPECT_TRUE(fields.out.contains("Recommends: libavformat")) << fields.out.toStdString();

    const QString root = s.folder("root");
    ASSERT_EQ(run("dpkg-deb", {"-x", deb, root}).status, 0);
    const QStringList files = filesUnder(root);
    for (const char* expected : {"usr/bin/ztrimly", "usr/share/man/man1/ztrimly.1",
                                 "usr/share/bash-completion/completions/ztrimly", "usr/share/doc/ztrimly/LICENSE",
                                 "usr/share/applications/org.ztrimly.ZTrimly.desktop"})
        EXPECT_TRUE(files.contains(expected)) << expected;
    EXPECT_EQ(files.filter(QRegularExpression("^usr/lib.*/ztrimly/ztrimly-window\\.so$")).size(), 1) << files.join('\n').toStdString();
    const Ran version = run(root + "/usr/bin/ztrimly", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "ztrimly " ZTRIMLY_VERSION "\n");
}
