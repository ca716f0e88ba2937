#include "formats/dawproject/Dawproject.h"

#include "files/Place.h"
#include "Paths.h"
#include "audio/GainCopy.h"
#include "text/Numbers.h"

#include <QSet>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace trimly::dawproject {

namespace {

// A gain copy to make: the new entry, the entry it is made from, the gain.
struct Copy {
    QString name;
    QString old;
    double k;
};

// The gain copies of a write, made on the pool while the archive is written.
// Workers take the copies in plan order, one at a time each, and put each
// copy's blocks into a queue of its own that holds a few megabytes; a worker
// whose queue is full waits for the archive's writer, which empties the
// queues in plan order. So both cores work (the writer copying and checking,
// the workers decoding) and memory stays at a few blocks a worker, however
// long the audio. A copy asked for a second time (to write it again with the
// head it ended with) is made afresh on the writer's thread.
class Copies {
public:
    Copies(const Zip& zip, const std::vector<Copy>& list, const Context& context)
        : zip(zip), list(list), context(context)
    {
        for (size_t i = 0; i < list.size(); ++i)
            queues.push_back(std::make_unique<Queue>());
        context.report(Progress::Stage::writing, 0, int(list.size()));
        runner = std::thread([this] { run(); });
    }

    // Stops the workers and waits for them.
    ~Copies()
    {
        aborted = true;
        for (auto& q : queues) {
            const std::lock_guard<std::mutex> guard(q->lock);
            q->changed.notify_all();
        }
        runner.join();
    }

    Copies(const Copies&) = delete;
    Copies& operator=(const Copies&) = delete;

    // The new entries, in plan order, each taken from its queue.
    std::vector<ZipStreamed> additions()
    {
        std::vector<ZipStreamed> out;
        for (size_t i = 0; i < list.size(); ++i)
            out.push_back({list[i].name, [this, i] { return open(i); }});
        return out;
    }

private:
    static constexpr qint64 queueBytes = qint64(8) << 20;

    struct Queue {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<QByteArray> blocks;
        std::vector<QByteArray> spare;   // blocks the writer is done with, for reuse
        qint64 held = 0;
        bool started = false;
        bool ended = false;
        bool taken = false;
        qint64 sizeAtMost = -1;   // what the copy comes to at most, once it has started
        std::exception_ptr error;
        QByteArray last;   // the head the copy ended with
    };

    // Raised in a worker that waits for a writer that has given up.
    struct Abandoned {};

    // Reads one copy's queue on the writer's thread.
    class Taken final : public ZipBlocks {
    public:
        Taken(Copies& copies, Queue& q) : copies(copies), q(q) {}
        bool next(QByteArrayView& block) override
        {
            std::unique_lock<std::mutex> guard(q.lock);
            if (!current.isNull())
                q.spare.push_back(std::move(current));
            current = QByteArray();
            q.changed.wait(guard, [&] { return !q.blocks.empty() || q.ended || q.error; });
            if (!q.blocks.empty()) {
                current = std::move(q.blocks.front());
                q.blocks.pop_front();
                q.held -= current.size();
                q.changed.notify_all();
                block = current;
                return true;
            }
            if (q.error)
                std::rethrow_exception(q.error);
            // The copy has ended: the blocks kept for its worker go now, not
            // with the whole write (a slow disk would keep a queue's worth
            // for every copy).
            std::vector<QByteArray>().swap(q.spare);
            if (!reported) {
                reported = true;
                copies.context.report(Progress::Stage::writing, ++copies.done, int(copies.list.size()));
            }
            return false;
        }
        QByteArray finalFirst() override
        {
            std::unique_lock<std::mutex> guard(q.lock);
            q.changed.wait(guard, [&] { return q.ended || q.error; });
            if (q.error)
                std::rethrow_exception(q.error);
            return q.last;
        }
        qint64 sizeAtMost() override
        {
            const std::lock_guard<std::mutex> guard(q.lock);
            return q.sizeAtMost;
        }

    private:
        Copies& copies;
        Queue& q;
        QByteArray current;
        bool reported = false;
    };

    // A copy made on the writer's thread.
    class Again final : public ZipBlocks {
    public:
        Again(std::shared_ptr<ByteSource> source, const Copy& c, const Context& context)
            : stream(std::move(source), c.old, c.k, context.cancelled.get())
        {
        }
        bool next(QByteArrayView& block) override
        {
            if (first) {
                first = false;
                block = stream.head();
                return true;
            }
            if (!stream.next(current))
                return false;
            block = current;
            return true;
        }
        QByteArray finalFirst() override { return stream.finalHead(); }
        qint64 sizeAtMost() override { return stream.sizeAtMost(); }

    private:
        GainStream stream;
        QByteArray current;
        bool first = true;
    };

    std::unique_ptr<ZipBlocks> open(size_t i)
    {
        Queue& q = *queues[i];
        {
            const std::lock_guard<std::mutex> guard(q.lock);
            if (!q.taken) {
                q.taken = true;
                return std::make_unique<Taken>(*this, q);
            }
        }
        return std::make_unique<Again>(zip.source(zip.entry(list[i].old)), list[i], context);
    }

    void run()
    {
        try {
            runInOrder(context, list.size(), [this](size_t i) { make(i); });
        } catch (...) {   // each copy's own failure is in its queue
        }
        // Copies never begun (the job was stopped, or an earlier copy failed,
        // which the writer meets first) end as stopped.
        for (auto& q : queues) {
            const std::lock_guard<std::mutex> guard(q->lock);
            if (!q->started) {
                q->error = std::make_exception_ptr(Cancelled());
                q->changed.notify_all();
            }
        }
    }

    // On a worker: makes copy i into its queue.
    void make(size_t i)
    {
        Queue& q = *queues[i];
        {
            const std::lock_guard<std::mutex> guard(q.lock);
            q.started = true;
        }
        try {
            const Copy& c = list[i];
            // The entry's bytes: a stored entry read where it lies, a deflated one inflated as it is read.
            GainStream stream(zip.source(zip.entry(c.old)), c.old, c.k, context.cancelled.get());
            {
                const std::lock_guard<std::mutex> guard(q.lock);
                q.sizeAtMost = stream.sizeAtMost();
            }
            push(q, stream.head());
            for (;;) {
                QByteArray block;
                {
                    const std::lock_guard<std::mutex> guard(q.lock);
                    if (!q.spare.empty()) {
                        block = std::move(q.spare.back());
                        q.spare.pop_back();
                    }
                }
                if (!stream.next(block))
                    break;
                push(q, std::move(block));
            }
            const QByteArray last = stream.finalHead();
            const std::lock_guard<std::mutex> guard(q.lock);
            q.last = last;
            q.ended = true;
            q.changed.notify_all();
        } catch (...) {
            const std::lock_guard<std::mutex> guard(q.lock);
            q.error = std::current_exception();
            q.changed.notify_all();
            throw;
        }
    }

    void push(Queue& q, QByteArray block)
    {
        std::unique_lock<std::mutex> guard(q.lock);
        q.changed.wait(guard, [&] { return q.held < queueBytes || aborted; });
        if (aborted)
            throw Abandoned{};
        q.held += block.size();
        q.blocks.push_back(std::move(block));
        q.changed.notify_all();
    }

    const Zip& zip;
    const std::vector<Copy>& list;
    const Context& context;
    std::vector<std::unique_ptr<Queue>> queues;
    std::atomic<bool> aborted{false};
    int done = 0;   // copies the writer has taken whole
    std::thread runner;
};

} // namespace

QString newEntryName(int n, const QString& old)
{
    const QString last = old.mid(old.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return QStringLiteral("audio/trimly-") + QString::number(n) + QLatin1Char('-') + (dot < 0 ? last : last.left(dot)) +
           QStringLiteral(".wav");
}

namespace {

// Sets the new values in `xml`: each adjusted track's clips point at new
// gain copies (listed in `copies`), its fader and pre-fader sends move; the
// old entries no clip names any more go (`removals`).
void edit(const Project& project, const std::vector<Row>& rows, Xml& xml, std::vector<Copy>& copiesToMake,
          QSet<QString>& removals)
{
    // A new entry never takes the name of one the archive holds: a track left
    // untouched may still play it, and the archive would then carry the new
    // contents under both entries of that name.
    QSet<QString> taken;
    for (const ZipEntry& e : project.zip.entries)
        taken.insert(e.name());
    QSet<QString> replaced;
    int counter = 0;

    for (const Row& row : adjustedRows(rows)) {
        // Clips of one track sharing a file share its new copy; each track gets its own.
        QHash<QString, QString> copies;
        for (int audio : project.audio.value(row.uid)) {
            const auto file = xml.firstChild(audio, "File");
            const auto old = file ? xml.attribute(*file, "path") : std::nullopt;
            if (!old)
                continue;
            if (!copies.contains(*old)) {
                do
                    ++counter;
                while (taken.contains(newEntryName(counter, *old)));
                const QString name = newEntryName(counter, *old);
                copiesToMake.push_back({name, *old, row.k});
                taken.insert(name);
                copies.insert(*old, name);
                replaced.insert(*old);
            }
            xml.set(*file, "path", copies.value(*old));
        }

        if (const auto volume = project.volumes.constFind(row.uid); volume != project.volumes.constEnd())
            xml.set(*volume, "value", formatG(row.fresh, 14));

        // Followed automation moves as the fader, in its own unit; a point
        // fully down stays there.
        for (const auto& [point, decibel] : project.points.value(row.uid)) {
            const auto v = parseNumber(xml.attribute(point, "value").value_or(QString()));
            if (!v)
                continue;
            if (decibel && *v > pointDownDb)
                xml.set(point, "value", formatG(*v - decibels(row.k), 14));
            else if (!decibel && *v > 0)
                xml.set(point, "value", formatG(*v / row.k, 14));
        }

        // A pre-fader send does not follow the fader: take the clip gain back out of its level.
        for (int volume : project.preSends.value(row.uid)) {
            const auto v = parseNumber(xml.attribute(volume, "value").value_or(QString()));
            if (!v)
                continue;
            double level = *v / row.k;
            // The plan keeps a send that was within its maximum within it; the
            // division may still land a rounding step above.
            if (const auto max = parseNumber(xml.attribute(volume, "max").value_or(QString())); max && level > *max && *v <= *max)
                level = *max;
            xml.set(volume, "value", formatG(level, 14));
        }
    }

    // An old entry goes only when no clip names it any more.
    QSet<QString> used;
    for (int file : xml.descendants(*xml.root(), "File"))
        if (const auto path = xml.attribute(file, "path"))
            used.insert(*path);
    for (const QString& name : replaced)
        if (!used.contains(name))
            removals.insert(name);
}

} // namespace

QString write(const Project& project, const std::vector<Row>& rows, const Request& request)
{
    const Context& context = request.context;
    // The copies to make, in plan order; made while the archive is written.
    std::vector<Copy> copiesToMake;
    QSet<QString> removals;
    QHash<QString, QByteArray> replacements;
    {
        // The tree with the new values shares the plan's document, which
        // stays as analysed; both go before the copy is proven (the proof
        // reads the copy, and lets the project go).
        Xml xml = project.xml;
        edit(project, rows, xml, copiesToMake, removals);
        replacements.insert(QStringLiteral("project.xml"), xml.bytes());
    }

    // The new archive goes straight to its file: kept entries as they are
    // stored, the copies as they are made. A stop asked meanwhile leaves
    // nothing behind. The copies' workers, which read the project's
    // archive, are done with it once the archive is written.
    // The copy's document must be one the reading of the copy takes.
    if (replacements.constBegin()->size() > documentLimit)
        throw EngineError(tooLargeMessage());
    return writeNewCopy(newCopyFor(request), [&](NewFile& out) {
        {
            Copies copies(project.zip, copiesToMake, context);
            const std::vector<ZipStreamed> additions = copies.additions();
            project.zip.write(out, replacements, additions, removals);
        }
        replacements.clear();
        throwIfStopped(context);
    });
}

} // namespace trimly::dawproject
