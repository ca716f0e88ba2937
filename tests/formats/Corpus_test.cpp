// Every project of the shared corpus, one kind after another: Live sets saved
// by Live 8 to 12 (with an empty and a junk file), DAWproject files exported
// by DAWs, REAPER projects saved by REAPER itself and Ardour sessions saved by
// Ardour 5 to 8. Each is analysed and
// applied in a scratch copy, with short audio made where the kind needs it,
// and its copy proven by a second analysis. The new copy may differ from the
// original only inside the values the rewrite changes.
#include "Engine.h"
#include "Verify.h"
#include "AudioFixtures.h"
#include "DawprojectKit.h"
#include "KindsKit.h"
#include "TestKit.h"
#include "ZipFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <gtest/gtest.h>

using namespace trimly;

namespace {

QString corpus()
{
    const QString set = qEnvironmentVariable("ZTRIMLY_CORPUS");
    return set.isEmpty() ? QStringLiteral(ZTRIMLY_SOURCE_DIR "/../shared/corpus") : set;
}

// What the files of one kind came to.
struct Tally {
    int planned = 0;
    int refused = 0;
    int adjusted = 0;
    int audioMade = 0;
    int olderAdjusted = 0;   // Live 9 and 10 tracks measured and planned
    QStringList reasons;   // why tracks were left untouched
};

struct CorpusKind {
    const char* folder;        // in the corpus
    QStringList patterns;
    bool withItsFolder;        // the project's folder is copied with it (its audio lies beside it)
    QStringList refusals;      // what a file may be refused with; empty: none may be
    // Short audio made where the project names some that is missing; how many files.
    std::function<int(const QString& project, const QString& scratch)> makeAudio;
    // Checks of the kind's own on the rows of a project it planned.
    std::function<void(const QString& project, const Plan& plan, Tally& tally)> rows;
    // The copy against the project and its bytes, `count` tracks adjusted.
    std::function<void(const QString& project, const QByteArray& bytes, const QString& copy, int count,
                       const QString& scratch)>
        copy;
    // Checks of the kind's own on what all its files came to.
    std::function<void(const Tally& tally)> totals;
};

// ---- Live sets --------------------------------------------------------------

// Live's mixer volume runs from -70 dB to +6 dB, as linear factors.
constexpr double liveFaderTop = 1.99526238;
constexpr double liveFaderBottom = 0.0003162277571;

// The set's text, decompressed ("" when it cannot be).
QString setText(const QString& set)
{
    return QString::fromUtf8(kinds::gunzip(testkit::readAll(set)).value_or(QByteArray()));
}

QString xmlUnescape(QString text)
{
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&apos;", "'").replace("&amp;", "&");
}

// The relative sample paths a set names: Live 11's RelativePath values, and
// Live 9/10's folder elements and name when they count from the set's folder
// (types 1 and 3 in a folder without a project beside).
QStringList relativeSamplePaths(const QString& text)
{
    static const QRegularExpression sample("<SampleRef>.*?<RelativePath Value=\"([^\"]+)\"",
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression fileRef("<SampleRef>\\s*<FileRef>(.*?)</FileRef>", QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression type("<RelativePathType Value=\"([13])\"");
    static const QRegularExpression elements("<RelativePath>(.*?)</RelativePath>", QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression dir("<RelativePathElement\\b[^>]*?\\bDir=\"([^\"]*)\"");
    static const QRegularExpression name("<Name Value=\"([^\"]+)\"");
    QStringList paths;
    for (const auto& m : sample.globalMatch(text))
        paths << xmlUnescape(m.captured(1));
    for (const auto& ref : fileRef.globalMatch(text)) {
        const QString inside = ref.captured(1);
        const auto e = elements.match(inside);
        const auto n = name.match(inside);
        if (!type.match(inside).hasMatch() || !e.hasMatch() || !n.hasMatch())
            continue;
        QString path;
        for (const auto& d : dir.globalMatch(e.captured(1)))
            path += (d.captured(1).isEmpty() ? QString("..") : xmlUnescape(d.captured(1))) + "/";
        paths << path + xmlUnescape(n.captured(1));
    }
    return paths;
}

// Short audio at every relative sample path the set names, as long as it
// stays inside the scratch folder. Returns how many files were made.
int fillMissingSamples(const QString& set, const QString& scratch)
{
    const QString text = setText(set);
    const QString folder = QFileInfo(set).path();
    int made = 0;
    int n = 0;
    for (const QString& relative : relativeSamplePaths(text)) {
        const QString path = QDir::cleanPath(folder + "/" + relative);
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

std::optional<double> number(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// The texts agree outside `Value="..."` contents; values that differ are
// numbers of SampleVolume or Manual elements. Returns how many differ.
int changedValues(const QString& before, const QString& after)
{
    static const QRegularExpression value("Value=\"([^\"]*)\"");
    std::vector<QRegularExpressionMatch> a, b;
    for (const auto& m : value.globalMatch(before))
        a.push_back(m);
    for (const auto& m : value.globalMatch(after))
        b.push_back(m);
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size())
        return -1;
    qsizetype i = 0, j = 0;
    int changed = 0;
    QString heldValue;
    for (size_t n = 0; n < a.size(); ++n) {
        if (before.mid(i, a[n].capturedStart(1) - i) != after.mid(j, b[n].capturedStart(1) - j)) {
            ADD_FAILURE() << "text differs before value " << n;
            return -1;
        }
        const QString va = a[n].captured(1), vb = b[n].captured(1);
        if (va != vb) {
            ++changed;
            const qsizetype open = before.lastIndexOf('<', a[n].capturedStart(1));
            const QString tag = before.mid(open, a[n].capturedStart(1) - open);
            // Live 9 repeats the mixer volume in an event just before it: the same number.
            const bool held = tag == "<FloatEvent Time=\"-63072000\" Value=\"";
            EXPECT_TRUE(tag == "<SampleVolume Value=\"" || tag == "<Manual Value=\"" || held) << tag.toStdString();
            if (held) {
                heldValue = vb;
            } else if (tag == "<Manual Value=\"" && !heldValue.isEmpty()) {
                EXPECT_EQ(vb, heldValue);
                heldValue.clear();
                --changed;   // one fader, written twice
            }
            EXPECT_TRUE(number(va) && number(vb)) << va.toStdString() << " -> " << vb.toStdString();
            EXPECT_TRUE(std::isfinite(number(vb).value_or(NAN)));
        }
        i = a[n].capturedEnd(1);
        j = b[n].capturedEnd(1);
    }
    EXPECT_EQ(before.mid(i), after.mid(j));
    EXPECT_EQ(heldValue, "");
    return changed;
}

// Live 8 keeps the mixer volume in automation events only: its tracks are
// left untouched. Live 9 and 10 tracks are measured once their samples are
// found, else left untouched for a true reason: a sample in a Live Pack or
// outside the project, or volume automation. Live 11 and 12 sets with their
// samples are all eligible.
void liveRows(const QString& set, const Plan& plan, Tally& tally)
{
    const auto creator = QRegularExpression("Creator=\"Ableton Live (\\d+)").match(setText(set));
    const int version = creator.hasMatch() ? creator.captured(1).toInt() : 0;
    for (const Row& r : plan.rows) {
        SCOPED_TRACE(r.name.toStdString());
        if (version <= 8)
            EXPECT_EQ(r.skip, "mixer not recognised, left untouched");
        else if (version <= 10 && r.skip)
            EXPECT_TRUE(r.skip == audioMissingMessage() || r.skip == volumeAutomationMessage()) << r.skip->toStdString();
        else if (version <= 10)
            ++tally.olderAdjusted;
        else
            EXPECT_FALSE(r.skip);
        if (r.skip) {
            tally.reasons << *r.skip;
            continue;
        }
        EXPECT_LE(r.fresh, liveFaderTop + 1e-9);
        EXPECT_GE(r.fresh, liveFaderBottom * (1 - 1e-12));
    }
}

void liveCopy(const QString& set, const QByteArray&, const QString& copy, int count, const QString&)
{
    const int changed = changedValues(setText(set), setText(copy));
    if (count == 0)
        EXPECT_EQ(changed, 0);
    else
        EXPECT_GE(changed, 2 * count);   // at least each track's fader and one clip
}

// The junk and the empty file are refused; Live 9 to 12 sets with their
// samples adjust tracks; older sets keep theirs for the reasons given.
void liveTotals(const Tally& tally)
{
    EXPECT_EQ(tally.refused, 2);
    EXPECT_GT(tally.planned, 30);
    EXPECT_GT(tally.audioMade, 0);
    EXPECT_TRUE(tally.reasons.contains("mixer not recognised, left untouched"));
    EXPECT_TRUE(tally.reasons.contains(audioMissingMessage()));
    EXPECT_TRUE(tally.reasons.contains(volumeAutomationMessage()));   // Live 9's, inside the parameter
    EXPECT_GE(tally.olderAdjusted, 20);
    EXPECT_GT(tally.adjusted, 0);
}

// Live 9 sets from songs: the one audio track plays Live Pack samples, which
// are not there; the sample a Simpler plays is, but no audio track plays it.
void live9Totals(const Tally& tally)
{
    EXPECT_EQ(tally.refused, 0);
    EXPECT_EQ(tally.planned, 4);
    EXPECT_EQ(tally.reasons, QStringList{audioMissingMessage()});
}

// ---- DAWproject files -------------------------------------------------------

// The new archive passes a standard ZIP tool, its project.xml differs only
// inside values, and only when tracks are adjusted, and its new audio
// entries are 32-bit float WAVE files.
void dawprojectCopy(const QString& project, const QByteArray&, const QString& copy, int count, const QString& scratch)
{
    if (const auto unzip = fixtures::runTool("unzip", {"-tq", copy}, scratch)) {
        EXPECT_EQ(unzip->status, 0) << unzip->out.toStdString();
    }
    QByteArray xml;
    for (const auto& [name, data] : dawkit::entries(project))
        if (name == "project.xml")
            xml = data;
    int added = 0;
    for (const auto& [name, data] : dawkit::entries(copy)) {
        if (name == "project.xml") {
            // Values change when, and only when, some track is adjusted.
            const int changed = dawkit::differingValues(xml, data);
            EXPECT_EQ(changed == 0, count == 0);
        } else if (name.startsWith("audio/trimly-")) {
            ++added;
            EXPECT_EQ(dawkit::sound(data).format, SF_FORMAT_WAV | SF_FORMAT_FLOAT) << name.toStdString();
        }
    }
    EXPECT_EQ(added > 0, count > 0);
}

// ---- REAPER projects --------------------------------------------------------

// The values of a REAPER line: white-space separated, or quoted with ", ' or
// ` (quotes removed; an unterminated quote runs to the end of the line).
QStringList tokensOf(const QString& line)
{
    QStringList out;
    const qsizetype n = line.size();
    qsizetype i = 0;
    for (;;) {
        while (i < n && line[i].isSpace())
            ++i;
        if (i >= n)
            return out;
        const QChar c = line[i];
        if (c == '"' || c == '\'' || c == '`') {
            const qsizetype close = line.indexOf(c, i + 1);
            const qsizetype end = close < 0 ? n : close;
            out << line.mid(i + 1, end - i - 1);
            i = close < 0 ? n : close + 1;
        } else {
            qsizetype end = i;
            while (end < n && !line[end].isSpace())
                ++end;
            out << line.mid(i, end - i);
            i = end;
        }
    }
}

QStringList linesOf(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).split('\n');
}

// Short audio at every relative FILE path the project names but lacks, as
// long as it stays inside the scratch folder. Returns how many files were made.
int fillMissingAudio(const QString& project, const QString& scratch)
{
    const QString folder = QFileInfo(project).path();
    int made = 0;
    for (const QString& line : linesOf(testkit::readAll(project))) {
        const QStringList t = tokensOf(line);
        if (t.size() < 2 || t[0] != "FILE" || t[1].startsWith('/') || t[1].isEmpty())
            continue;
        QString rel = t[1];
        rel.replace('\\', '/');
        const QString path = QDir::cleanPath(folder + "/" + rel);
        if (!path.startsWith(scratch + "/") || QFileInfo::exists(path))
            continue;
        QDir().mkpath(QFileInfo(path).path());
        fixtures::writeSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, fixtures::sine(8000 * 3, 1, 0.3f));
        ++made;
    }
    return made;
}

// REAPER's fader stops at +12 dB.
void reaperRows(const QString&, const Plan& plan, Tally&)
{
    for (const Row& r : plan.rows) {
        if (!r.skip) {
            EXPECT_LE(r.fresh, 3.9810717065349723);
        }
    }
}

// The new text is the old one with some VOLPAN lines inserted and some VOLPAN
// and AUXRECV values replaced; nothing else.
void expectOnlyVolumeEdits(const QStringList& before, const QStringList& after)
{
    qsizetype i = 0, j = 0;
    int inserted = 0, replaced = 0;
    while (i < before.size() && j < after.size()) {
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
        const int changed = o[0] == "VOLPAN" ? 1 : 3;
        ASSERT_EQ(n.size(), o.size());
        for (int k = 0; k < o.size(); ++k) {
            if (k == changed)
                continue;
            EXPECT_EQ(n[k], o[k]) << before[i].toStdString();
        }
        EXPECT_TRUE(std::isfinite(number(n[changed]).value_or(NAN))) << after[j].toStdString();
        ++replaced, ++i, ++j;
    }
    EXPECT_EQ(i, before.size());
    EXPECT_EQ(after.size() - j, 0);
    EXPECT_EQ(after.size() - before.size(), inserted);
}

void reaperCopy(const QString&, const QByteArray& bytes, const QString& copy, int, const QString&)
{
    expectOnlyVolumeEdits(linesOf(bytes), linesOf(testkit::readAll(copy)));
}

// ---- Ardour sessions --------------------------------------------------------

// The names of the audio files a session's sources play (not those of
// compound regions, which play a playlist).
QStringList audioSourceNames(const QString& text)
{
    static const QRegularExpression source("<Source\\b([^>]*)>");
    static const QRegularExpression name("\\bname=\"([^\"]+)\"");
    QStringList names;
    for (const auto& m : source.globalMatch(text)) {
        const QString attributes = m.captured(1);
        const auto n = name.match(attributes);
        if (attributes.contains("type=\"audio\"") && !attributes.contains(" playlist=\"") && n.hasMatch())
            names << xmlUnescape(n.captured(1));
    }
    return names;
}

// Short audio for every source the session names that is not in its sound
// folder (interchange/<its one folder, or the session folder's
// name>/audiofiles), as FLAC or WAVE by the name. The level follows the name,
// so a file gets the same audio whichever session names it. Returns how many
// files were made.
int fillMissingSources(const QString& session, const QString&)
{
    const QString folder = QFileInfo(session).path();
    const QStringList inside = QDir(folder + "/interchange").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const QString sounds = folder + "/interchange/" + (inside.isEmpty() ? QFileInfo(folder).fileName() : inside.first()) +
                           "/audiofiles";
    int made = 0;
    for (const QString& name : audioSourceNames(QString::fromUtf8(testkit::readAll(session)))) {
        const QString path = sounds + "/" + name;
        if (name.contains('/') || QFileInfo::exists(path))
            continue;
        QDir().mkpath(sounds);
        int sum = 0;
        for (const QChar c : name)
            sum += c.unicode();
        const float level = 0.05f + 0.1f * float(sum % 8);
        const int format = name.endsWith(".flac") ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        fixtures::writeSndfile(path, format, 8000, 1, fixtures::sine(4000, 1, level));
        ++made;
    }
    return made;
}

// A fader stops at Ardour's +6.02 dB, unless it was above it already.
void ardourRows(const QString&, const Plan& plan, Tally& tally)
{
    for (const Row& r : plan.rows) {
        if (r.skip)
            tally.reasons << *r.skip;
        else
            EXPECT_LE(r.fresh, std::max(2.0, r.old) * (1 + 1e-12)) << r.name.toStdString();
    }
}

// The copy differs from the session only inside scale-amplitude and value
// attributes, in numbers; planned again, it has every adjusted track that no
// limit held at the target, and every other track as it was.
void ardourCopy(const QString& session, const QByteArray& bytes, const QString& copy, int count, const QString&)
{
    static const QRegularExpression value("(?:scale-amplitude|value)=\"([^\"]*)\"");
    const QString before = QString::fromUtf8(bytes), after = QString::fromUtf8(testkit::readAll(copy));
    std::vector<QRegularExpressionMatch> a, b;
    for (const auto& m : value.globalMatch(before))
        a.push_back(m);
    for (const auto& m : value.globalMatch(after))
        b.push_back(m);
    ASSERT_EQ(a.size(), b.size());
    qsizetype i = 0, j = 0;
    int changed = 0;
    for (size_t n = 0; n < a.size(); ++n) {
        ASSERT_EQ(before.mid(i, a[n].capturedStart(1) - i), after.mid(j, b[n].capturedStart(1) - j)) << "before value " << n;
        if (a[n].captured(1) != b[n].captured(1)) {
            ++changed;
            EXPECT_TRUE(std::isfinite(number(b[n].captured(1)).value_or(NAN))) << b[n].captured(1).toStdString();
        }
        i = a[n].capturedEnd(1);
        j = b[n].capturedEnd(1);
    }
    EXPECT_EQ(before.mid(i), after.mid(j));
    EXPECT_GE(changed, 2 * count);   // each adjusted track's fader and at least one region

    const Plan plan = analyseProject(session, -12);
    const Plan again = analyseProject(copy, -12);
    ASSERT_EQ(again.rows.size(), plan.rows.size());
    for (size_t r = 0; r < plan.rows.size(); ++r) {
        const Row& old = plan.rows[r];
        const Row& now = again.rows[r];
        SCOPED_TRACE(old.name.toStdString());
        EXPECT_EQ(now.uid, old.uid);
        EXPECT_EQ(now.skip, old.skip);
        if (isAdjusted(old) && !old.limited) {
            EXPECT_NEAR(now.peak, -12, 0.01);
            EXPECT_FALSE(isAdjusted(now));
        }
        if (!old.skip)   // clip gain and fader cancel: the fader moved by the clip-gain change
            EXPECT_NEAR(decibels(now.old), decibels(old.old) - decibels(old.k), 0.01);
    }
}

// Every session plans and applies; sessions of Ardour 5 to 8 adjust tracks
// and leave others untouched for the reasons the corpus holds.
void ardourTotals(const Tally& tally)
{
    EXPECT_EQ(tally.refused, 0);
    EXPECT_EQ(tally.planned, 7);
    EXPECT_GT(tally.audioMade, 0);
    EXPECT_GE(tally.adjusted, 60);
    EXPECT_TRUE(tally.reasons.contains(volumeAutomationMessage()));
    EXPECT_TRUE(tally.reasons.contains("track is inactive, left untouched"));
    EXPECT_TRUE(tally.reasons.contains(faderDownMessage()));
}

const CorpusKind corpusKinds[] = {
    {"ableton", {"*.als"}, true,
     {"This is not an Ableton Live set.", "This Live set could not be read.",
      "This Live set is damaged, or the file is not a Live set."},
     fillMissingSamples, liveRows, liveCopy, liveTotals},
    {"ableton9-10", {"*.als"}, true, {}, fillMissingSamples, liveRows, liveCopy, live9Totals},
    {"dawproject", {"*.dawproject"}, false, {}, nullptr, nullptr, dawprojectCopy, nullptr},
    {"reaper", {"*.rpp", "*.RPP"}, true, {}, fillMissingAudio, reaperRows, reaperCopy, nullptr},
    {"ardour", {"*.ardour"}, true, {}, fillMissingSources, ardourRows, ardourCopy, ardourTotals},
};

// A kind shows as its folder in the test's output.
void PrintTo(const CorpusKind& kind, std::ostream* os)
{
    *os << kind.folder;
}

class Corpus : public ::testing::TestWithParam<CorpusKind> {};

// The kind's projects in the corpus, in order.
QStringList projectsOf(const CorpusKind& kind)
{
    QStringList projects;
    QDirIterator it(corpus() + "/" + kind.folder, kind.patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        projects << it.next();
    projects.sort();
    return projects;
}

// A copy of `original` in `s`, with its folder when the kind needs it, and
// the audio it misses made (their count added to `made`); empty when the
// copy fails.
QString scratchCopy(const CorpusKind& kind, const QString& original, const testkit::Scratch& s, int* made = nullptr)
{
    QString project = s.path(QFileInfo(original).fileName());
    if (kind.withItsFolder) {
        testkit::copyTree(QFileInfo(original).path(), s.path("project"));
        project = s.path("project/" + QFileInfo(original).fileName());
    } else if (!QFile::copy(original, project)) {
        return {};
    }
    if (kind.makeAudio) {
        const int n = kind.makeAudio(project, s.path());
        if (made)
            *made += n;
    }
    return project;
}

} // namespace

TEST_P(Corpus, EveryProjectPlansAndAppliesCleanlyOrIsRefusedPlainly)
{
    const CorpusKind& kind = GetParam();
    const QString root = corpus() + "/" + kind.folder;
    if (!QFileInfo(root).isDir())
        GTEST_SKIP() << "no corpus at " << root.toStdString();
    const QStringList projects = projectsOf(kind);
    ASSERT_FALSE(projects.isEmpty());

    Tally tally;
    for (const QString& original : projects) {
        SCOPED_TRACE(original.toStdString());
        testkit::Scratch s;
        const QString project = scratchCopy(kind, original, s, &tally.audioMade);
        ASSERT_FALSE(project.isEmpty());
        const QByteArray bytes = testkit::readAll(project);

        Plan plan;
        try {
            plan = analyseProject(project, -12);
        } catch (const EngineError& e) {
            EXPECT_TRUE(kind.refusals.contains(e.errorDescription())) << e.errorDescription().toStdString();
            ++tally.refused;
            continue;
        }
        ++tally.planned;
        for (const Row& r : plan.rows) {
            SCOPED_TRACE(r.name.toStdString());
            EXPECT_FALSE(r.name.isEmpty());
            if (!r.skip) {
                EXPECT_GT(r.k, 0);
                EXPECT_TRUE(std::isfinite(r.k));
                EXPECT_NEAR(r.fresh, r.old / r.k, 1e-12 * r.fresh);
            }
        }
        if (kind.rows)
            kind.rows(project, plan, tally);

        // Every copy is proven by a second analysis.
        const Applied applied = applyAndVerify(project, -12, 6, Context{});
        EXPECT_EQ(applied.faults, std::vector<QString>());
        tally.adjusted += applied.count;
        EXPECT_EQ(testkit::readAll(project), bytes);
        kind.copy(project, bytes, applied.path, applied.count, s.path());
    }
    if (kind.totals)
        kind.totals(tally);
    else
        EXPECT_GT(tally.adjusted, 0);
}

// Asked to follow volume automation, every project plans and applies again,
// proven point by point; the copy differs from the project only in numbers,
// and planned again it has every followed track that no limit held at the
// target. The tracks each kind follows are counted and shown.
TEST_P(Corpus, AutomatedTracksFollowTheirFaderWhenAsked)
{
    const CorpusKind& kind = GetParam();
    const QString root = corpus() + "/" + kind.folder;
    if (!QFileInfo(root).isDir())
        GTEST_SKIP() << "no corpus at " << root.toStdString();
    const QStringList projects = projectsOf(kind);
    Context follow;
    follow.automation = Automation::follow;
    static const QRegularExpression numbers("-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?");
    auto shape = [](const QString& path) {
        const QByteArray bytes = testkit::readAll(path);
        return QString::fromUtf8(kinds::gunzip(bytes).value_or(bytes)).replace(numbers, "#");
    };
    int followed = 0;
    for (const QString& original : projects) {
        SCOPED_TRACE(original.toStdString());
        testkit::Scratch s;
        const QString project = scratchCopy(kind, original, s);
        ASSERT_FALSE(project.isEmpty());
        const QByteArray bytes = testkit::readAll(project);
        Plan plan;
        try {
            plan = analyseProject(project, -12, 6, follow);
        } catch (const EngineError& e) {
            EXPECT_TRUE(kind.refusals.contains(e.errorDescription())) << e.errorDescription().toStdString();
            continue;
        }
        const Applied applied = applyAndVerify(project, -12, 6, follow);
        EXPECT_EQ(applied.faults, std::vector<QString>());
        EXPECT_EQ(testkit::readAll(project), bytes);
        if (!QString(kind.folder).startsWith("dawproject"))   // new audio entries there
            EXPECT_EQ(shape(applied.path), shape(project));
        const Plan again = analyseProject(applied.path, -12, 6, follow);
        QHash<QString, const Row*> now;
        for (const Row& r : again.rows)
            now.insert(r.uid, &r);
        for (const Row& r : plan.rows) {
            if (!r.followed)
                continue;
            SCOPED_TRACE(r.name.toStdString());
            ++followed;
            ASSERT_TRUE(now.value(r.uid));
            EXPECT_TRUE(now.value(r.uid)->followed);
            if (!r.limited)
                EXPECT_NEAR(decibels(now.value(r.uid)->k), 0, 0.01);
        }
    }
    std::cout << kind.folder << ": " << followed << " tracks with automation followed\n";
    // Ardour 7.5 sessions with gain lists in Play, Live sets with automated mixers.
    if (QString(kind.folder) == "ardour" || QString(kind.folder) == "ableton")
        EXPECT_GT(followed, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Corpus, ::testing::ValuesIn(corpusKinds),
                         [](const ::testing::TestParamInfo<CorpusKind>& info) {
                             std::string name = info.param.folder;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The corpus's REAPER volume envelope sits on a track whose item plays no
// file and that another track sends into: given a file and without the send
// (in the scratch copy), the envelope as REAPER saved it follows, and the
// copy differs from the project only in its points' values and the item's
// volume.
TEST(CorpusReaperEnvelope, FollowsTheFaderWhenItsTrackPlaysAudio)
{
    const QString original = corpus() + "/reaper/perlence-rpp/tests/data/vst.RPP";
    if (!QFileInfo::exists(original))
        GTEST_SKIP() << "no corpus project at " << original.toStdString();
    testkit::Scratch s;
    fixtures::writeSndfile(s.path("synth.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, fixtures::sine(8000, 1, 0.05f));
    QString text = QString::fromUtf8(testkit::readAll(original));
    // The project's lines end in CR LF.
    const QString item = "      IMGRESOURCEFLAGS 0\r\n    >\r\n  >\r\n  <TRACK {EC081DCC";
    ASSERT_TRUE(text.contains(item));
    text.replace(item, "      IMGRESOURCEFLAGS 0\r\n      <SOURCE WAVE\r\n        FILE \"synth.wav\"\r\n      >\r\n    >\r\n  >\r\n"
                       "  <TRACK {EC081DCC");
    const QString send = "    AUXRECV 4 0 1 0 0 0 0 0 0 -1:U 0 -1 ''\r\n";
    ASSERT_TRUE(text.contains(send));
    text.remove(send);
    const QString project = s.file("vst.RPP", text.toUtf8());
    Context follow;
    follow.automation = Automation::follow;
    const Applied applied = applyAndVerify(project, -12, 6, follow);
    EXPECT_EQ(applied.faults, std::vector<QString>());
    const auto synth = std::find_if(applied.rows.begin(), applied.rows.end(), [](const Row& r) { return r.name == "Synth"; });
    ASSERT_NE(synth, applied.rows.end());
    EXPECT_TRUE(synth->followed);
    EXPECT_FALSE(synth->limited);
    const QStringList before = text.split('\n'), after = QString::fromUtf8(testkit::readAll(applied.path)).split('\n');
    QStringList changed;
    for (qsizetype i = 0, j = 0; i < before.size() && j < after.size(); ++i, ++j) {
        if (before[i] == after[j])
            continue;
        if (after[j].trimmed().startsWith("VOLPAN") && !before[i].trimmed().startsWith("VOLPAN")) {
            changed << "+" + after[j].trimmed();   // the item's inserted volume line
            --i;
            continue;
        }
        changed << before[i].trimmed() + " -> " + after[j].trimmed();
    }
    // The clip gain rises about 14 dB: the three points of 0 dB fall as far.
    EXPECT_NEAR(decibels(synth->k), 14, 0.1);
    const QString point = QString::number(1 / synth->k, 'g', 14);
    EXPECT_EQ(changed, QStringList({"PT -0.0005 1 0 -> PT -0.0005 " + point + " 0", "PT 11 1 0 -> PT 11 " + point + " 0",
                                    "PT 11.0005 1 0 -> PT 11.0005 " + point + " 0",
                                    "+VOLPAN " + QString::number(synth->k, 'g', 14) + " 0 1 -1"}));
}
