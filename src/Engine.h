// The engine's shared vocabulary: project kinds, plan rows, plans, the one error
// type, the bilingual text rule, the gain rule and the three engine entries.
// Links QtCore only; nothing here knows about widgets.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace trimly {

// Project kinds; the numeric codes 0..5 follow this order.
enum class Kind { studio, reaper, ableton, dawproject, ardour, folder };

// What a track's level is: its sample peak (the default), its true peak
// (ITU-R BS.1770, 4x oversampled, dBTP) or its integrated loudness (BS.1770 /
// EBU R 128, LUFS). The target is read in the same unit.
enum class Measure { peak, truePeak, loudness };

// What happens to a track whose fader is automated: it is left untouched
// (the default), or its volume automation follows the fader, every point
// moving by the same decibels.
enum class Automation { skip, follow };

// A range of text in UTF-16 code units of the text it was found in.
struct Range {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const Range&) const = default;
};

// One track of a plan. Gains are linear factors; `peak` is in dBFS.
// `fresh` is the fader gain after the change.
struct Row {
    QUuid id = QUuid::createUuid();
    QString name;
    QString uid;                  // how the write step finds the track again
    Range range;
    std::optional<QString> skip;  // present: why the track is left untouched
    double k = 1;                 // clip-gain factor
    double peak = 0;              // dBFS
    double old = 1;               // fader gain before
    double fresh = 1;             // fader gain after
    bool limited = false;
    bool followed = false;        // its volume automation moves with the fader
    std::optional<QString> note;  // why a limit holds, when it is not the fader's (shown as a tooltip)
};

// The result of one analysis. `write` owns what the analysis found and writes
// the new copy beside the input, returning its path; it never touches the input.
struct Plan {
    std::vector<Row> rows;
    std::function<QString()> write;

    // What the proof of a written copy needs beyond the rows (Verify.h).
    struct Proof {
        // Where a row's track is found in the copy: its uid there (the same
        // uid when not set); empty for an untouched row the copy leaves out.
        std::function<QString(const Row&)> uidInCopy;
        // The fader move the copy states outside the project (an audio
        // folder's fader list), for the row numbered `row`.
        std::function<std::optional<double>(const QString& copy, size_t row)> listedFader;
        // The pre-fader send levels of each track as read, by uid.
        QHash<QString, std::vector<double>> sends;
        // The points of each followed track's volume automation as read, by
        // uid: linear gains in the fader's terms, 0 for a point fully down.
        QHash<QString, std::vector<double>> points;
    } proof;
};

// The engine's one error type: its message is final and already in the user's
// language.
class EngineError : public std::runtime_error {
public:
    explicit EngineError(const QString& message)
        : std::runtime_error(message.toStdString()), text(message) {}
    const QString& errorDescription() const noexcept { return text; }

private:
    QString text;
};

// A fault of the tool itself, not of the input: a broken rule of the code, or
// a failure of the standard library it did not expect. Its message says so
// and names what failed.
class InternalError : public EngineError {
public:
    explicit InternalError(const char* what);
};

// Runs `job` and gives what it raises as the engine's error: memory the
// system does not give as memoryMessage(), any other failure of the
// standard library as an InternalError. The engine's entries run their work
// so, and their callers catch EngineError alone.
template <typename Job>
auto asEngineError(Job&& job) -> decltype(job());

// ---- Bilingual text -------------------------------------------------------

// The user's preferred languages, most preferred first, as the environment
// gives them (LANGUAGE, then LC_ALL / LC_MESSAGES / LANG).
QStringList preferredLanguages();

// Turkish when the first entry of `languages` starts with "tr", else English.
const QString& pickFrom(const QStringList& languages, const QString& english, const QString& turkish);

// The bilingual rule on the user's preferred languages, read on every call.
QString pick(const QString& english, const QString& turkish);
// The English of a text pick() gave in another language; the text itself
// when it is English or did not come from pick().
QString englishOf(const QString& text);

// The shared "left untouched" reasons, picked once per process.
const QString& audioMissingMessage();
const QString& silentMessage();
const QString& volumeAutomationMessage();
const QString& faderDownMessage();
// Two more, shared by the kinds that route tracks into others; picked on each call.
QString automatedPreSendMessage();
QString receivesMessage();
// A track the user chose to leave as it is (Context::untouched); such a row
// keeps its measured level and fader.
QString leftByChoiceMessage();
bool isLeftByChoice(const Row& row);

// Volume automation that a kind cannot rewrite safely, when it was asked to follow.
QString unfollowedAutomationMessage();
// A note for a row held back because a point of its volume automation would
// pass the maximum.
QString automationLimitNote();

// A level in the project or its audio that is no number (nan, inf).
const QString& notANumberMessage();

// A project whose documents would inflate past what the reader holds.
QString tooLargeMessage();

// Memory the work needs that the system does not give.
QString memoryMessage();

// The most tracks and clips one project may hold: 100,000 tracks (or audio
// files of a folder) and 250,000 clips (REAPER items, Live clips, Studio One
// events and media-pool clips, DAWproject clips' audio, distinct pieces of
// audio to measure), far past real projects. Each costs its reading, its row
// and its measurement some hundreds of bytes: a small file that lists
// millions of them is refused with tooLargeMessage() instead.
constexpr size_t trackLimit = 100000;
constexpr size_t clipLimit = 250000;

// Raises tooLargeMessage() when `count` passes `limit`.
void refusePast(size_t limit, size_t count);

// ---- Gain rule and naming -------------------------------------------------

constexpr double gainTolerance = 1e-9;     // linear, for the fader-maximum test
constexpr double adjustedThresholdDb = 0.001;

double decibels(double linear);            // 20·log10(x); -144 for x <= 0
double linear(double db);                  // 10^(db/20)

// Sets k, peak, old, fresh and limited of `row` from the peak P, fader g,
// target T (dB), fader maximum M and, where the format has them, a clip-gain
// ceiling C and a fader floor F (all linear but T). When P or g is not
// finite the row is skipped with notANumberMessage(); when the resulting gain
// or fader is not a usable number (P so small that the gain overflows), it is
// skipped as silent. A skipped row keeps its defaults.
void gainRule(Row& row, double P, double g, double T, double M,
              std::optional<double> C = std::nullopt, std::optional<double> F = std::nullopt);

// The gain rule for a level measured as loudness: the clip gain also stops
// where the track's true peak would pass -1 dBTP (`truePeakCeiling`, the
// largest such gain, acts as a clip-gain ceiling), and a row held there says so
// in its note. Without a true-peak ceiling it is gainRule itself.
void gainRule(Row& row, double P, double g, double T, double M, std::optional<double> C, std::optional<double> F,
              std::optional<double> truePeakCeiling);

// The fader maximum (linear) the gain rule takes for a track whose volume
// automation follows the fader: every point moves as the fader does, so the
// clip gain may change only as far as the highest point stays at or below
// `pointMax` too. Points at 0 or below (fully down) do not count. The result
// is M when no point is nearer its maximum than the fader.
double followedMaximum(double g, double M, const std::vector<double>& points, double pointMax);

// The same for a fader floor F: the lowest point that is not fully down
// (above `downAt`) stays at or above `pointFloor`.
double followedFloor(double g, double F, const std::vector<double>& points, double pointFloor, double downAt);

bool isAdjusted(const Row& row);
std::vector<Row> adjustedRows(const std::vector<Row>& rows);

// The path of the new copy beside `input`: "<base> - Trimly <tag><ext>", with
// " (n)" added until nothing exists there. Creates nothing. The tag is the
// target, followed by " dBTP" or " LUFS" for those measures.
QString outputPath(const QString& input, double target, Measure measure = Measure::peak);

// ---- Detection (Detect.cpp) ------------------------------------------------

Kind detectKind(const QString& path);

// Whether the name carries a project extension (one of the kinds or a closed
// format): such a folder is a package, chosen as one item, never browsed.
bool namesProject(const QString& path);

// ---- The entries (Entries.cpp) ---------------------------------------------

constexpr double defaultFaderMax = 6;

// Targets the engine accepts, in dBFS. Anything else (not finite, above full
// scale, below the noise floor of any real track) is refused with
// targetMessage() before a project is read.
constexpr double minimumTarget = -96;
constexpr double maximumTarget = 0;
bool isUsableTarget(double target);
QString targetMessage();

Plan analyseProject(const QString& path, double target, double faderMax = defaultFaderMax);
std::pair<int, QString> applyProject(const QString& path, double target, double faderMax = defaultFaderMax);

// The same, run as `context` says: workers, progress, stop, remembered peaks
// (Context.h). A stopped job raises Cancelled and leaves nothing behind.
struct Context;
Plan analyseProject(const QString& path, double target, double faderMax, const Context& context);
// The same for a file of a known kind, whatever its name says.
Plan analyseProjectAs(Kind kind, const QString& path, double target, double faderMax, const Context& context);
std::pair<int, QString> applyProject(const QString& path, double target, double faderMax, const Context& context);

// ---- Inline definitions ----------------------------------------------------

template <typename Job>
auto asEngineError(Job&& job) -> decltype(job())
{
    try {
        return job();
    } catch (const EngineError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw EngineError(memoryMessage());
    } catch (const std::length_error&) {
        throw EngineError(memoryMessage());
    } catch (const std::exception& e) {
        throw InternalError(e.what());
    }
}

} // namespace trimly
