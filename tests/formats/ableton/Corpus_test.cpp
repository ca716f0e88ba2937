// Every Live set of the shared corpus (sets saved by Live 8 to 12, an empty
// and a junk file): analysed and applied in a scratch copy, with short audio
// made at every sample path a set names. The new set may differ from the
// original only inside the values the rewrite changes.
#include "Engine.h"
#include "Verify.h"
#include "formats/ableton/Ableton.h"
#include "text/Numbers.h"
#include "text/Patterns.h"
#include "AudioFixtures.h"
#include "TestKit.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <sndfile.h>

#include <cmath>
#include <gtest/gtest.h>

using namespace trimly;
using namespace trimly::ableton;

namespace {

QString corpus()
{
    const QString set = qEnvironmentVariable("ZTRIMLY_CORPUS");
    return set.isEmpty() ? QStringLiteral(ZTRIMLY_SOURCE_DIR "/../shared/corpus") : set;
}

// Short audio at every relative sample path the set names, as long as it
// stays inside the scratch folder. Returns how many files were made.
int fillMissingSamples(const QString& set, const QString& scratch)
{
    QString text;
    try {
        text = readGzipText(set);
    } catch (const EngineError&) {
        return 0;
    }
    const QString folder = QFileInfo(set).path();
    int made = 0;
    int n = 0;
    for (const Match& m : allMatches(compilePattern("<SampleRef>.*?<RelativePath Value=\"([^\"]+)\""), text)) {
        const QString path = QDir::cleanPath(folder + "/" + xmlUnescape(textOf(text, m[1])));
        if (!path.startsWith(scratch + "/") || QFileInfo::exists(path))
            continue;
        QDir().mkpath(QFileInfo(path).path());
        // Levels differ from file to file, so tracks get different changes.
        const float level = 0.05f + 0.1f * float(n++ % 8);
        fixtures::writeSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, fixtures::sine(800, 1, level));
        ++made;
    }
    return made;
}

// The texts agree outside `Value="..."` contents; values that differ are
// numbers of SampleVolume or Manual elements. Returns how many differ.
int changedValues(const QString& before, const QString& after)
{
    const Pattern value = compilePattern("Value=\"([^\"]*)\"");
    const auto a = allMatches(value, before);
    const auto b = allMatches(value, after);
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size())
        return -1;
    qint64 i = 0, j = 0;
    int changed = 0;
    for (size_t n = 0; n < a.size(); ++n) {
        const Range ra = a[n][1], rb = b[n][1];
        if (before.mid(i, ra.location - i) != after.mid(j, rb.location - j)) {
            ADD_FAILURE() << "text differs before value " << n;
            return -1;
        }
        const QString va = textOf(before, ra), vb = textOf(after, rb);
        if (va != vb) {
            ++changed;
            const QString tag = before.mid(before.lastIndexOf('<', ra.location), ra.location - before.lastIndexOf('<', ra.location));
            EXPECT_TRUE(tag == "<SampleVolume Value=\"" || tag == "<Manual Value=\"") << tag.toStdString();
            EXPECT_TRUE(parseNumber(va) && parseNumber(vb)) << va.toStdString() << " -> " << vb.toStdString();
            EXPECT_TRUE(std::isfinite(*parseNumber(vb)));
        }
        i = ra.location + ra.length;
        j = rb.location + rb.length;
    }
    EXPECT_EQ(before.mid(i), after.mid(j));
    return changed;
}

} // namespace

TEST(AbletonCorpus, EverySetPlansAndAppliesCleanlyOrFailsPlainly)
{
    const QString root = corpus() + "/ableton";
    if (!QFileInfo(root).isDir())
        GTEST_SKIP() << "no corpus at " << root.toStdString();
    QStringList sets;
    QDirIterator it(root, {"*.als"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        sets << it.next();
    sets.sort();
    ASSERT_FALSE(sets.isEmpty());
    const QStringList errors = {"This is not an Ableton Live set.", "This Live set could not be read.", "Bad text encoding"};
    int planned = 0, refused = 0, adjusted = 0, samples = 0;
    QStringList reasons;
    for (const QString& original : sets) {
        SCOPED_TRACE(original.toStdString());
        testkit::Scratch s;
        const QString copy = s.path("set");
        testkit::copyTree(QFileInfo(original).path(), copy);
        const QString set = copy + "/" + QFileInfo(original).fileName();
        samples += fillMissingSamples(set, s.path());
        const QByteArray bytes = testkit::readAll(set);

        Plan plan;
        try {
            plan = analyseProject(set, -12);
        } catch (const EngineError& e) {
            EXPECT_TRUE(errors.contains(e.errorDescription())) << e.errorDescription().toStdString();
            ++refused;
            continue;
        }
        ++planned;
        // Live 8 keeps the mixer volume in automation events only, Live 9 and
        // 10 write sample paths as folder elements: their tracks keep their
        // reasons. Live 11 and 12 sets with their samples are all eligible.
        const auto creator = firstCapture(compilePattern("Creator=\"Ableton Live (\\d+)"), readGzipText(set));
        const int version = creator ? creator->toInt() : 0;
        for (const Row& r : plan.rows) {
            SCOPED_TRACE(r.name.toStdString());
            EXPECT_FALSE(r.name.isEmpty());
            if (version <= 8)
                EXPECT_EQ(r.skip, "mixer not recognised, left untouched");
            else if (version <= 10)
                EXPECT_EQ(r.skip, audioMissingMessage());
            else
                EXPECT_FALSE(r.skip);
            if (r.skip) {
                reasons << *r.skip;
                continue;
            }
            EXPECT_GT(r.k, 0);
            EXPECT_TRUE(std::isfinite(r.k));
            EXPECT_NEAR(r.fresh, r.old / r.k, 1e-12 * r.fresh);
            EXPECT_LE(r.fresh, faderCeiling + 1e-9);
            EXPECT_GE(r.fresh, faderFloor * (1 - 1e-12));
        }
        // Every copy is proven by a second analysis.
        const Applied applied = applyAndVerify(set, -12, 6, Context{});
        EXPECT_EQ(applied.faults, std::vector<QString>());
        const int count = applied.count;
        const QString out = applied.path;
        adjusted += count;
        EXPECT_EQ(testkit::readAll(set), bytes);
        const int changed = changedValues(readGzipText(set), readGzipText(out));
        if (count == 0)
            EXPECT_EQ(changed, 0);
        else
            EXPECT_GE(changed, 2 * count);   // at least each track's fader and one clip
    }
    // The junk and the empty file are refused; Live 11 and 12 sets with their
    // samples adjust tracks; older sets keep theirs for the reasons given.
    EXPECT_EQ(refused, 2);
    EXPECT_GT(planned, 30);
    EXPECT_GT(samples, 0);
    EXPECT_GT(adjusted, 0);
    EXPECT_TRUE(reasons.contains("mixer not recognised, left untouched"));
    EXPECT_TRUE(reasons.contains(audioMissingMessage()));
}
