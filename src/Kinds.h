// The project kinds in one table: how each is recognised, how it is named on
// the window's badge, and which handler analyses it; and the one shape every
// kind has. Each format folder `formats/<kind>/` holds, in its namespace:
//   struct Project;   the project as read, with what its write needs
//   Plan plan(const Request& request);
//   QString write(const Project& project, const std::vector<Row>& rows, const Request& request);
// Its plan reads the project, finds its tracks, measures the audio they play,
// decides each track and returns the rows with their write (planWith). The
// table is the one place that knows every kind.
#pragma once

#include "Context.h"
#include "Engine.h"
#include "files/Place.h"

#include <QByteArrayView>

#include <array>
#include <memory>
#include <vector>

namespace trimly {

// What an analysis is asked for: the project's path, the target peak (dB) and,
// for audio folders, the highest fader value (dB). The project formats carry
// their own fader limits.
struct Request {
    QString path;
    double target = 0;
    double folderMaxDb = defaultFaderMax;
    Context context;
};

// Analyses one project kind; raises EngineError when the project cannot be read.
using Handler = Plan (*)(const Request& request);

// The new copy a kind's write makes of the request's project, proven as the
// request's context asks.
inline NewCopy newCopyFor(const Request& request)
{
    return {request.path, request.target, request.context.measure, request.context.proof};
}

// The plan of a kind's project: its rows, and a write that runs `write` on the
// project as read. The project is kept until the plan goes; when an apply
// proves the copy (Context::proof, run by the file steps once the copy is
// written), the project goes first: a kind's write does not use the project
// once its new copy is written.
// `proof` is what the proof of the copy needs beyond the rows.
template <typename Project>
Plan planWith(std::vector<Row> rows, std::shared_ptr<Project> project, const Request& request,
              QString (*write)(const Project&, const std::vector<Row>&, const Request&), Plan::Proof proof = {})
{
    // Tracks left by the user's choice are skipped rows like any other: the
    // write leaves them as they are and the proof expects them so.
    if (const auto& chosen = request.context.untouched)
        for (Row& row : rows)
            if (!row.skip && chosen->contains(row.uid)) {
                row.skip = leftByChoiceMessage();
                row.k = 1;
                row.fresh = row.old;
                row.limited = false;
                row.note.reset();
            }
    Plan plan;
    plan.rows = std::move(rows);
    for (Row& row : plan.rows)   // only a track that moves has automation followed
        if (row.skip)
            row.followed = false;
    plan.proof = std::move(proof);
    plan.write = [project = std::move(project), rows = plan.rows, request, write]() mutable {
        if (!project)   // let go by the proof of the copy written before
            throw InternalError("a proven plan is written once");
        Request writing = request;
        if (const auto proof = request.context.proof) {
            auto check = std::make_shared<CopyProof>();
            check->check = [&project, proof](const QString& staged) {
                project.reset();
                proof->check(staged);
            };
            writing.context.proof = check;
        }
        const Project& read = *project;
        return asEngineError([&] { return write(read, rows, writing); });
    };
    return plan;
}

struct KindInfo {
    Kind kind;
    const char* extension;                 // lower case, without the dot; null for folders
    const char* titleEn; const char* titleTr;    // the toolbar badge
    Handler plan;
    // Whether a file that starts with these bytes is of this kind, whatever
    // its name; null for kinds known by their extension alone.
    bool (*recognises)(QByteArrayView head) = nullptr;
};

// Every kind, in the order of Kind (which is also the order extensions are tested).
const std::array<KindInfo, 6>& kinds();
const KindInfo& kindInfo(Kind kind);

// The kind's badge title, in the user's language.
QString kindTitle(Kind kind);

} // namespace trimly
