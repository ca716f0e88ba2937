// The permissions of what an apply writes: never wider than its source's.
#include "Engine.h"
#include "KindsKit.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace trimly;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// The process's umask for the life of the object.
struct Umask {
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

} // namespace

TEST(CopyModes, AProjectCopyIsNoMoreReadableThanItsProject)
{
    const Umask mask(022);
    struct Case { const char* kind; QString (*make)(const testkit::Scratch&); };
    const Case cases[] = {
        {"studio", kinds::studioSong},
        {"reaper", kinds::reaperProjectWithAudio},
        {"ableton", kinds::liveSet},
        {"dawproject", kinds::dawproject},
    };
    for (const Case& c : cases) {
        for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644)}) {
            SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(mode));
            testkit::Scratch s;
            const QString project = c.make(s);
            ASSERT_EQ(::chmod(QFile::encodeName(project).constData(), mode), 0);
            const auto [count, copy] = applyProject(project, -12);
            EXPECT_EQ(count, 1);
            EXPECT_EQ(modeOf(copy), mode);
        }
    }
}

TEST(CopyModes, AFolderCopyIsNoMoreReadableThanItsFolderAndFiles)
{
    const Umask mask(022);
    testkit::Scratch s;
    const QString stems = s.folder("Stems");
    kinds::stem(s, "Stems/Kick.wav", 0.5f);      // adjusted: a gain copy
    kinds::stem(s, "Stems/Room.wav", 0.0f);      // silent: copied as it is
    kinds::stem(s, "private.wav", 0.5f);
    ASSERT_TRUE(QFile::link(s.path("private.wav"), s.path("Stems/Linked.wav")));
    ::chmod(QFile::encodeName(s.path("Stems/Kick.wav")).constData(), 0600);
    ::chmod(QFile::encodeName(s.path("Stems/Room.wav")).constData(), 0640);
    ::chmod(QFile::encodeName(s.path("private.wav")).constData(), 0600);
    ::chmod(QFile::encodeName(stems).constData(), 0750);

    const auto [count, copy] = applyProject(stems, -12);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(modeOf(copy), mode_t(0750));
    EXPECT_EQ(modeOf(copy + "/Kick.wav"), mode_t(0600));
    EXPECT_EQ(modeOf(copy + "/Room.wav"), mode_t(0640));
    EXPECT_EQ(modeOf(copy + "/Linked.wav"), mode_t(0600));
    EXPECT_EQ(modeOf(copy + "/Fader List.txt"), mode_t(0640));
    EXPECT_EQ(modeOf(copy + "/Fader List.csv"), mode_t(0640));
}
