// Every REAPER project of the shared corpus (projects saved by REAPER itself):
// analysed and applied in a scratch copy; the copy may differ from the
// original only in the values and lines the rewrite changes.
#include "Engine.h"
#include "Verify.h"
#include "Files.h"
#include "formats/reaper/Tree.h"
#include "text/Numbers.h"
#include "AudioFixtures.h"
#include "TestKit.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <sndfile.h>

#include <cmath>
#include <gtest/gtest.h>

using namespace trimly;
using namespace trimly::reaper;

namespace {

QString corpus()
{
    // An unset and an empty variable both lead to the folder next to the source tree.
    // ZTRIMLY_SOURCE_DIR must be defined as a string literal, because it is joined to another one
    // at compile time.
    const QString set = qEnvironmentVariable("ZTRIMLY_CORPUS");
    return set.isEmpty() ? QStringLiteral(ZTRIMLY_SOURCE_DIR "/../shared/corpus") : set;
}

QStringList tokensOf(const QString& line)
{
    QStringList out;
    for (QByteArrayView t : tokenize(line.toUtf8()))
        out << textOf(t);
    return out;
}

// Only the line feed is cut off: a carriage return stays on its line, and a final line break
// leaves an empty last entry, so a change to either shows in a comparison.
QStringList linesOf(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).split('\n');
}

// Short audio at every relative FILE path the project names but lacks.
void fillMissingAudio(const QString& project)
{
    const QString folder = QFileInfo(project).path();
    QFile f(project);
    // A failed assertion here returns from this helper alone; the calling test runs on.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = linesOf(f.readAll());
    for (const QString& line : lines) {
        const QStringList t = tokensOf(line);
        if (t.size() < 2 || t[0] != "FILE" || t[1].startsWith('/') || t[1].isEmpty())
            continue;
        QString rel = t[1];
        // Without this a backslash would become part of a file name on Unix, and the audio would
        // not land in the subfolder meant.
        rel.replace('\\', '/');
        const QString path = folder + "/" + rel;
        // Audio that came with the corpus is kept, and a file named by several items is made once.
        if (QFileInfo::exists(path))
            continue;
        QDir().mkpath(QFileInfo(path).path());
        // 8000 * 3 frames at 8000 Hz make three seconds of a 0.3 sine, loud enough not to be
        // skipped as silent.
        fixtures::writeSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, fixtures::sine(8000 * 3, 1, 0.3f));
    }
}

// The new text is the old one with some VOLPAN lines inserted and some VOLPAN
// and AUXRECV values replaced; nothing else.
void expectOnlyVolumeEdits(const QStringList& before, const QStringList& after)
{
    qsizetype i = 0, j = 0;
    int inserted = 0, replaced = 0;
    while (i < before.size() && j < after.size()) {
        // The two texts are walked side by side with one index each: equal lines move both, an
        // inserted line moves only j, a replaced one moves both again.
        if (after[j] == before[i]) {
            ++i, ++j;
            continue;
        }
        const QStringList n = tokensOf(after[j]);
        const QStringList o = tokensOf(before[i]);
        if (!n.isEmpty() && n[0] == "VOLPAN" && (o.isEmpty() || o[0] != "VOLPAN" || after.size() - j > before.size() - i)) {
            ++inserted, ++j;
            continue;
        }
        ASSERT_FALSE(o.isEmpty()) << before[i].toStdString();
        ASSERT_TRUE(o[0] == "VOLPAN" || o[0] == "AUXRECV") << before[i].toStdString() << " -> " << after[j].toStdString();
        // The index counts the key as 0, so the volume is the first value of VOLPAN and the third
        // of AUXRECV. The other tokens must stay the same.
        const int changed = o[0] == "VOLPAN" ? 1 : 3;
        ASSERT_EQ(n.size(), o.size());
        for (int k = 0; k < o.size(); ++k) {
            if (k == changed)
                continue;
            EXPECT_EQ(n[k], o[k]) << before[i].toStdString();
        }
        EXPECT_TRUE(std::isfinite(*parseNumber(n[changed])));
        ++replaced, ++i, ++j;
    }
    // The loop ends as soon as either text runs out, so lines missing from or added to the end of
    // the copy are caught here.
    EXPECT_EQ(i, before.size());
    EXPECT_EQ(after.size() - j, 0);
    EXPECT_EQ(after.size() - before.size(), inserted);
}

} // namespace

TEST(ReaperCorpus, EveryProjectAnalysesAndAppliesCleanly)
{
    const QString root = corpus() + "/reaper";
    if (!QFileInfo(root).isDir())
        GTEST_SKIP() << "no corpus at " << root.toStdString();
    QStringList projects;
    QDirIterator it(root, {"*.rpp", "*.RPP"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        projects << it.next();
    // A corpus folder without projects is a failure, unlike a corpus that is not there, which
    // skips the test.
    ASSERT_FALSE(projects.isEmpty());
    int adjusted = 0;
    for (const QString& original : projects) {
        SCOPED_TRACE(original.toStdString());
        testkit::Scratch s;
        const QString copy = s.path("project");
        // The whole folder is copied, not just the project, because items name their audio
        // relative to it.
        testkit::copyTree(QFileInfo(original).path(), copy);
        const QString project = copy + "/" + QFileInfo(original).fileName();
        // This must run before the analysis, or tracks with absent audio would be skipped and
        // leave nothing to check.
        fillMissingAudio(project);
        const QByteArray bytes = testkit::readAll(project);

        const Plan plan = analyseProject(project, -12);
        for (const Row& r : plan.rows) {
            EXPECT_FALSE(r.name.isEmpty());
            if (!r.skip) {
                EXPECT_GT(r.k, 0);
                EXPECT_TRUE(std::isfinite(r.k));
                // The fader undoes the gain: fresh * k gives back the old value, up to rounding
                // relative to its size.
                EXPECT_NEAR(r.fresh, r.old / r.k, 1e-12 * r.fresh);
                // This is +12 dB as a linear factor, 10^(12/20), the highest fader a rewrite may
                // set.
                EXPECT_LE(r.fresh, 3.9810717065349723);
            }
        }
        // Every copy is proven by a second analysis.
        const Applied applied = applyAndVerify(project, -12, 6, Context{});
        EXPECT_EQ(applied.faults, std::vector<QString>());
        const int count = applied.count;
        const QString out = applied.path;
        adjusted += count;
        EXPECT_EQ(testkit::readAll(project), bytes);
        expectOnlyVolumeEdits(linesOf(bytes), linesOf(testkit::readAll(out)));
    }
    // Guards against a run in which each track was skipped and the loop had proved nothing.
    EXPECT_GT(adjusted, 0);
}
