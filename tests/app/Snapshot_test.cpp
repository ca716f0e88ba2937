#include "AppKit.h"
#include "AudioFixtures.h"

#include <QDir>
#include <QImage>
#include <QElapsedTimer>
#include <sndfile.h>
#include <gtest/gtest.h>

namespace {
bool warm(const QColor& c) { return c.red() > c.blue(); }
} // namespace

TEST(Snapshot, RendersTheWindowOfAFolderAfterSixSeconds)
{
    testkit::Scratch s;
    const QString dir = s.folder("Stems");
    for (int i = 0; i < 30; ++i) {
        std::vector<float> x(480, 0.01f * float(i % 10));
        fixtures::writeSndfile(dir + QString("/Track %1.wav").arg(i + 1), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x);
    }
    struct Case { QString project; QStringList env; };
    const Case cases[] = {{dir, {}}, {s.path("missing"), testkit::turkish()}};
    QByteArray previous;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.project.toStdString());
        const QString png = s.path("out.png");   // the second run replaces the first one's image
        QElapsedTimer clock;
        clock.start();
        // No display: snapshot mode picks the offscreen platform by itself.
        QStringList env = c.env;
        env << "DISPLAY=" << "WAYLAND_DISPLAY=" << "QT_QPA_PLATFORM=";
        const auto run = testkit::runTrimly({"--snapshot", c.project, png}, env);
        EXPECT_EQ(run.status, 0);
        EXPECT_GE(clock.elapsed(), 5900);
        const QImage image(png);
        ASSERT_FALSE(image.isNull());
        EXPECT_GE(image.width(), 920);
        EXPECT_GE(image.height(), 620);
        const QColor corner = image.pixelColor(2, 2);        // bg under the warm glow
        const QColor far = image.pixelColor(image.width() - 2, image.height() - 2);
        EXPECT_TRUE(warm(corner));
        EXPECT_GT(corner.red(), far.red());
        EXPECT_LT(far.red(), 24);
        const QByteArray bytes = testkit::readAll(png);
        EXPECT_NE(bytes, previous);
        previous = bytes;
    }
    EXPECT_EQ(QDir(s.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.png"});
}

TEST(Snapshot, NeverWritesOverWhatItShows)
{
    testkit::Scratch s;
    const QString project = s.file("q.rpp", "<REAPER_PROJECT\n>\n");
    const QString other = s.file("other.rpp", "<REAPER_PROJECT\n>\n");
    const QString stems = s.folder("Stems");
    s.file("Stems/a.wav", "x");
    struct Case { QString project, png, name; bool inside; };
    const Case cases[] = {
        {project, project, "q.rpp", true},
        {project, s.path("./q.rpp"), "q.rpp", true},
        {stems, stems + "/shot.png", "shot.png", true},
        {stems, stems + "/a.wav", "a.wav", true},
        {project, other, "other.rpp", false},   // not an image: never replaced, and told so
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.png.toStdString());
        const auto run = testkit::runTrimly({"--snapshot", c.project, c.png}, {"QT_QPA_PLATFORM=offscreen"}, 5000);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.inside ? "The image would replace or go inside what it shows: “" + c.name +
                                          "”. Choose another file for the image.\n"
                                    : "“" + c.name + "” is not a PNG image, and a snapshot only replaces a PNG image. "
                                                     "Choose another file for the image.\n");
    }
    EXPECT_EQ(testkit::readAll(project), "<REAPER_PROJECT\n>\n");
    EXPECT_EQ(testkit::readAll(other), "<REAPER_PROJECT\n>\n");
    EXPECT_EQ(QDir(stems).entryList(QDir::Files | QDir::Hidden), QStringList{"a.wav"});
}
