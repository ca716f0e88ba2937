// Every DAWproject file of the shared corpus (files exported by DAWs):
// analysed and applied in a scratch copy. The new archive must pass a standard
// ZIP tool, its project.xml may differ only inside the changed values, and its
// new audio entries must be 32-bit float WAVE files.
#include "Engine.h"
#include "Verify.h"
#include "archive/Zip.h"
#include "DawprojectKit.h"
#include "TestKit.h"
#include "ZipFixtures.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <sndfile.h>

#include <cmath>
#include <gtest/gtest.h>

using namespace trimly;

namespace {

QString corpus()
{
    const QString set = qEnvironmentVariable("ZTRIMLY_CORPUS");
    return set.isEmpty() ? QStringLiteral(ZTRIMLY_SOURCE_DIR "/../shared/corpus") : set;
}

} // namespace

TEST(DawprojectCorpus, EveryFileAnalysesAndAppliesCleanly)
{
    const QString root = corpus() + "/dawproject";
    if (!QFileInfo(root).isDir())
        GTEST_SKIP() << "no corpus at " << root.toStdString();
    QStringList files;
    QDirIterator it(root, {"*.dawproject"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    ASSERT_FALSE(files.isEmpty());
    int adjusted = 0;
    for (const QString& original : files) {
        SCOPED_TRACE(original.toStdString());
        testkit::Scratch s;
        const QString copy = s.path(QFileInfo(original).fileName());
        ASSERT_TRUE(QFile::copy(original, copy));
        const QByteArray bytes = testkit::readAll(copy);

        const Plan plan = analyseProject(copy, -12);
        for (const Row& r : plan.rows) {
            EXPECT_FALSE(r.name.isEmpty());
            if (!r.skip) {
                EXPECT_GT(r.k, 0);
                EXPECT_TRUE(std::isfinite(r.k));
                EXPECT_NEAR(r.fresh, r.old / r.k, 1e-12 * r.fresh);
            }
        }
        // Every copy is proven by a second analysis.
        const Applied applied = applyAndVerify(copy, -12, 6, Context{});
        EXPECT_EQ(applied.faults, std::vector<QString>());
        const int count = applied.count;
        const QString out = applied.path;
        adjusted += count;
        EXPECT_EQ(testkit::readAll(copy), bytes);
        if (const auto unzip = fixtures::runTool("unzip", {"-tq", out}, s.path())) {
            EXPECT_EQ(unzip->status, 0) << unzip->out.toStdString();
        }

        const Zip before = Zip::read(copy);
        int added = 0;
        for (const auto& [name, data] : dawkit::entries(out)) {
            if (name == "project.xml") {
                // Values change when, and only when, some track is adjusted.
                const int changed = dawkit::differingValues(before.data(before.entry("project.xml")), data);
                EXPECT_EQ(changed == 0, count == 0);
            } else if (name.startsWith("audio/trimly-")) {
                ++added;
                EXPECT_EQ(dawkit::sound(data).format, SF_FORMAT_WAV | SF_FORMAT_FLOAT) << name.toStdString();
            }
        }
        EXPECT_EQ(added > 0, count > 0);
    }
    EXPECT_GT(adjusted, 0);
}
