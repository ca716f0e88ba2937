#include "formats/dawproject/Dawproject.h"

#include "Files.h"
#include "Paths.h"
#include "audio/GainCopy.h"
#include "text/Numbers.h"

#include <QSet>

#include <atomic>
#include <cmath>

namespace trimly::dawproject {

namespace {

// The audio entry `name` with the gain `k` baked in, as the bytes of a 32-bit
// float WAVE file. The working files "in<n>.<ext>" and "out<n>.wav" live in
// `folder` only while the copy is made.
QByteArray gainCopy(const Zip& zip, const QString& name, int n, double k, const QString& folder, const Context& context)
{
    const QString in = folder + QStringLiteral("/in") + QString::number(n) + QLatin1Char('.') + extensionOf(name);
    const QString out = folder + QStringLiteral("/out") + QString::number(n) + QStringLiteral(".wav");
    writeTemporaryFile(in, zip.data(zip.entry(name)));
    writeGainCopy(in, out, k, context.cancelled.get(), false);
    QByteArray bytes = readWholeFile(out);
    removeItem(in);
    removeItem(out);
    return bytes;
}

} // namespace

QString newEntryName(int n, const QString& old)
{
    const QString last = old.mid(old.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return QStringLiteral("audio/trimly-") + QString::number(n) + QLatin1Char('-') + (dot < 0 ? last : last.left(dot)) +
           QStringLiteral(".wav");
}

QString dawprojectWrite(const Project& project, const std::vector<Row>& rows, double target, const Context& context)
{
    const TemporaryFolder folder;   // removed with its working files however the write ends
    Xml xml = project.xml;          // the plan's document stays as analysed

    // A new entry never takes the name of one the archive holds: a track left
    // untouched may still play it, and the archive would then carry the new
    // contents under both entries of that name.
    QSet<QString> taken;
    for (const ZipEntry& e : project.zip.entries)
        taken.insert(e.name());
    // The copies to make, in plan order; made several at once below.
    struct Copy {
        QString name;   // the new entry
        QString old;
        int n;
        double k;
    };
    std::vector<Copy> copiesToMake;
    QSet<QString> replaced;
    int counter = 0;

    for (const Row& row : adjustedRows(rows)) {
        // Clips of one track sharing a file share its new copy; each track gets its own.
        QHash<QString, QString> copies;
        for (int audio : project.audio.value(row.uid)) {
            const auto file = xml.firstChild(audio, u"File");
            const auto old = file ? xml.attribute(*file, u"path") : std::nullopt;
            if (!old)
                continue;
            if (!copies.contains(*old)) {
                do
                    ++counter;
                while (taken.contains(newEntryName(counter, *old)));
                const QString name = newEntryName(counter, *old);
                copiesToMake.push_back({name, *old, counter, row.k});
                taken.insert(name);
                copies.insert(*old, name);
                replaced.insert(*old);
            }
            xml.set(*file, u"path", copies.value(*old));
        }

        if (const auto volume = project.volumes.constFind(row.uid); volume != project.volumes.constEnd())
            xml.set(*volume, u"value", formatG(row.fresh, 14));

        // A pre-fader send does not follow the fader: take the clip gain back out of its level.
        for (int volume : project.preSends.value(row.uid)) {
            const auto v = parseNumber(xml.attribute(volume, u"value").value_or(QString()));
            if (!v)
                continue;
            const double level = *v / row.k;
            xml.set(volume, u"value", formatG(level, 14));
            if (const auto max = parseNumber(xml.attribute(volume, u"max").value_or(QString())); max && level > *max)
                xml.set(volume, u"max", formatG(level, 14));
        }
    }

    std::vector<QByteArray> made(copiesToMake.size());
    std::atomic<int> done{0};
    const int total = int(copiesToMake.size());
    context.report(Progress::Stage::writing, 0, total);
    runInOrder(context, copiesToMake.size(), [&](size_t i) {
        const Copy& c = copiesToMake[i];
        made[i] = gainCopy(project.zip, c.old, c.n, c.k, folder.path(), context);
        context.report(Progress::Stage::writing, ++done, total);
    });
    ZipAdditions additions;
    for (size_t i = 0; i < copiesToMake.size(); ++i)
        additions.emplace_back(copiesToMake[i].name, std::move(made[i]));
    throwIfStopped(context);

    // An old entry goes only when no clip names it any more.
    QSet<QString> used;
    for (int file : xml.descendants(*xml.root(), u"File"))
        if (const auto path = xml.attribute(file, u"path"))
            used.insert(*path);
    QSet<QString> removals;
    for (const QString& name : replaced)
        if (!used.contains(name))
            removals.insert(name);

    return writeNewCopy(project.path, target, context.measure, project.zip.build({{QStringLiteral("project.xml"), xml.bytes()}}, additions, removals));
}

} // namespace trimly::dawproject
