#include "Verify.h"

#include "Paths.h"
#include "PeakMemory.h"
#include "text/Numbers.h"

#include <cmath>
#include <optional>

namespace trimly {

namespace {

constexpr double toleranceDb = 0.01;

QString db(double value)
{
    return formatFixed("%.2f", std::abs(value) < 0.005 ? 0.0 : value) + QStringLiteral(" dB");
}

bool near(double a, double b)
{
    return std::abs(a - b) <= toleranceDb;
}

class Faults {
public:
    void add(const Row& row, const QString& en, const QString& tr)
    {
        const QString name = readable(row.name);
        list.push_back(pick(QStringLiteral("Proof failed for “%1”: %2").arg(name, en),
                            QStringLiteral("“%1” için doğrulama başarısız: %2").arg(name, tr)));
    }
    void expect(const Row& row, bool ok, const char* whatEn, const char* whatTr, double expected, double found)
    {
        if (ok)
            return;
        add(row,
            QStringLiteral("%1 should be %2, is %3.").arg(QString::fromUtf8(whatEn), db(expected), db(found)),
            QStringLiteral("%1 %2 olmalıydı, %3.").arg(QString::fromUtf8(whatTr), db(expected), db(found)));
    }
    std::vector<QString> list;
};

// Analyses the copy written for `plan` and lists every difference from what
// the plan promised, in the user's language.
std::vector<QString> verifyCopyAs(Kind kind, const Plan& plan, const QString& copy, double target, double faderMax,
                                  const Context& context)
{
    Context again = context;
    again.forApply = false;
    again.proof = nullptr;
    again.untouched = nullptr;   // the copy read whole: a track left by choice must be there as it was
    if (context.progress)
        again.progress = [report = context.progress](const Progress& p) {
            report({Progress::Stage::checking, p.done, p.total, p.file});
        };
    const Plan read = analyseProjectAs(kind, copy, target, faderMax, again);

    QHash<QString, const Row*> found;
    for (const Row& r : read.rows)
        found.insert(r.uid, &r);

    Faults faults;
    size_t inCopy = plan.rows.size();
    for (size_t i = 0; i < plan.rows.size(); ++i) {
        const Row& row = plan.rows[i];
        const QString uid = plan.proof.uidInCopy ? plan.proof.uidInCopy(row) : row.uid;
        if (uid.isEmpty() && row.skip) {   // left out of the copy, as an untouched row may be
            --inCopy;
            continue;
        }
        const Row* now = found.value(uid);
        if (!now) {
            faults.add(row, QStringLiteral("the track is not found in the copy."),
                       QStringLiteral("kanal kopyada bulunamadı."));
            continue;
        }
        const bool adjusted = isAdjusted(row);
        const double change = adjusted ? decibels(row.k) : 0;
        // A track left by choice is proven as an unchanged one.
        if ((row.skip && !isLeftByChoice(row)) || now->skip) {
            if (row.skip != now->skip)
                faults.add(row, QStringLiteral("the copy reads “%1” where the project read “%2”.")
                                    .arg(now->skip.value_or(QStringLiteral("ready")), row.skip.value_or(QStringLiteral("ready"))),
                           QStringLiteral("kopyada “%1”, projede “%2” okundu.")
                               .arg(now->skip.value_or(QStringLiteral("hazır")), row.skip.value_or(QStringLiteral("hazır"))));
        } else {
            // The level the copy plays at: the old one plus the clip-gain change.
            faults.expect(row, near(now->peak, row.peak + change), "its level", "düzeyi", row.peak + change, now->peak);
            // The fader: the planned one, so clip gain times fader stays.
            const double fader = adjusted ? decibels(row.fresh) : decibels(row.old);
            const double listed = plan.proof.listedFader ? plan.proof.listedFader(copy, i).value_or(HUGE_VAL) : 0;
            const double faderNow = plan.proof.listedFader ? decibels(now->old) + listed : decibels(now->old);
            faults.expect(row, near(faderNow, fader), "its fader", "fader'ı", fader, faderNow);
        }
        // Followed volume automation moves with the fader: every point by the
        // planned amount, a point fully down staying there.
        // A track left by choice is read back as one to follow: its points
        // must be as they were.
        if (row.followed || now->followed) {
            const std::vector<double> was = plan.proof.points.value(row.uid);
            const std::vector<double> is = read.proof.points.value(uid);
            if ((row.followed != now->followed && !isLeftByChoice(row)) || was.size() != is.size()) {
                faults.add(row, QStringLiteral("its volume automation is not as planned."),
                           QStringLiteral("ses otomasyonu planlandığı gibi değil."));
            } else {
                for (size_t j = 0; j < was.size(); ++j) {
                    if (!(was[j] > 0)) {
                        faults.expect(row, !(is[j] > 0), "a point of its volume automation",
                                      "ses otomasyonunun bir noktası", -144, decibels(is[j]));
                        continue;
                    }
                    faults.expect(row, near(decibels(is[j]), decibels(was[j]) - change),
                                  "a point of its volume automation", "ses otomasyonunun bir noktası",
                                  decibels(was[j]) - change, decibels(is[j]));
                }
            }
        }
        // Pre-fader sends carry the clip gain: it is taken back out of their level.
        const std::vector<double> before = plan.proof.sends.value(row.uid);
        const std::vector<double> after = read.proof.sends.value(uid);
        if (before.size() != after.size()) {
            faults.add(row, QStringLiteral("its pre-fader sends are not as they were."),
                       QStringLiteral("pre-fader send'leri eskisi gibi değil."));
            continue;
        }
        for (size_t j = 0; j < before.size(); ++j)
            faults.expect(row, near(decibels(after[j]), decibels(before[j]) - change), "a pre-fader send",
                          "bir pre-fader send", decibels(before[j]) - change, decibels(after[j]));
    }
    if (read.rows.size() != inCopy)
        faults.list.push_back(pick(QStringLiteral("Proof failed: the copy has %1 tracks, the project %2.")
                                       .arg(read.rows.size())
                                       .arg(inCopy),
                                   QStringLiteral("Doğrulama başarısız: kopyada %1, projede %2 kanal var.")
                                       .arg(read.rows.size())
                                       .arg(inCopy)));
    return faults.list;
}

Applied applyAndProve(const QString& path, double target, double faderMax, const Context& context)
{
    // Peaks of audio the copy shares with the project are measured once.
    Context run = context;
    if (!run.memory)
        run.memory = std::make_shared<PeakMemory>();
    // Every write has its copy proven as a step of writing it: once complete,
    // under its staging name, before it takes its own.
    auto proof = std::make_shared<CopyProof>();
    Context applying = run;
    applying.forApply = true;
    applying.proof = proof;
    if (!isUsableTarget(target))
        throw EngineError(targetMessage());
    const Kind kind = detectKind(cleanPath(path));
    Plan plan = analyseProjectAs(kind, path, target, faderMax, applying);
    Applied applied;
    applied.count = int(adjustedRows(plan.rows).size());
    throwIfStopped(run);
    // Once the copy is written the write is done: its proof runs to the end,
    // a stop asked now notwithstanding, so that no copy is left unproven.
    Context proving = run;
    proving.cancelled.reset();
    // A copy the proof cannot read raises the reading error once the copy has
    // its name (the file steps see to it).
    std::optional<std::vector<QString>> faults;
    proof->check = [&](const QString& staged) {
        faults = verifyCopyAs(kind, plan, staged, target, faderMax, proving);
    };
    applied.path = plan.write();
    plan.write = nullptr;
    if (!faults)
        throw InternalError("the copy was written without its proof");
    applied.faults = std::move(*faults);
    applied.kind = kind;
    applied.rows = std::move(plan.rows);
    return applied;
}

} // namespace

Applied applyAndVerify(const QString& path, double target, double faderMax, const Context& context)
{
    return asEngineError([&] { return applyAndProve(path, target, faderMax, context); });
}

} // namespace trimly
