#include "ArdourKit.h"

#include "AudioFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <sndfile.h>

#include <cmath>

namespace ardourkit {

namespace {

// A time as the version writes it: samples, or superclocks from 7000 on.
QString time(int version, double seconds)
{
    const qint64 samples = qint64(std::llround(seconds * rate));
    return version >= 7000 ? QStringLiteral("a%1").arg(samples * (282240000 / rate)) : QString::number(samples);
}

} // namespace

QString Writer::source(const QString& id, const QString& name, const QString& gain) const
{
    return QStringLiteral("    <Source name=\"%1\" take-id=\"\" type=\"audio\" flags=\"\" id=\"%2\" channel=\"0\" origin=\"\"%3/>\n")
        .arg(name, id, gain.isEmpty() ? QString() : QStringLiteral(" gain=\"%1\"").arg(gain));
}

QString Writer::region(const QString& id, const QStringList& sources, double start, double length, const QString& scale,
                       const QString& attributes) const
{
    QString s = QStringLiteral("      <Region name=\"r%1\" muted=\"0\" opaque=\"1\" whole-file=\"0\" ").arg(id);
    if (version >= 7000)
        s += QStringLiteral("start=\"%1\" length=\"%2@a0\" ").arg(time(version, start), time(version, length));
    else
        s += QStringLiteral("start=\"%1\" length=\"%2\" position=\"0\" ").arg(time(version, start), time(version, length));
    s += QStringLiteral("envelope-active=\"0\" scale-amplitude=\"%1\" id=\"%2\" type=\"audio\"").arg(scale, id);
    for (int i = 0; i < sources.size(); ++i)
        s += QStringLiteral(" source-%1=\"%2\" master-source-%1=\"%2\"").arg(i).arg(sources[i]);
    s += QStringLiteral(" channels=\"%1\"%2>\n").arg(sources.size()).arg(attributes.isEmpty() ? QString() : " " + attributes);
    s += QStringLiteral("        <Envelope>\n          <AutomationList automation-id=\"envelope\" id=\"e%1\" state=\"Off\">\n"
                        "            <events>%2 1\n%3 1\n</events>\n          </AutomationList>\n        </Envelope>\n"
                        "      </Region>\n")
             .arg(id, time(version, 0), time(version, length));
    return s;
}

QString Writer::playlist(const QString& id, const QString& name, const QString& regions, const QString& type) const
{
    return QStringLiteral("    <Playlist id=\"%1\" name=\"%2\" type=\"%3\" orig-track-id=\"0\" shared-with-ids=\"\" frozen=\"0\">\n%4"
                          "    </Playlist>\n")
        .arg(id, name, type, regions);
}

QString Writer::track(const QString& id, const QString& name, const QString& playlistId, const QString& playlistName,
                      const QString& fader, const QString& pre, const QString& state, const QString& routeAttributes,
                      const QString& post) const
{
    QString s = QStringLiteral("    <Route version=\"%1\" id=\"%2\" name=\"%3\" default-type=\"audio\" strict-io=\"1\" active=\"1\"")
                    .arg(version)
                    .arg(id, name);
    if (version >= 6000)
        s += QStringLiteral(" audio-playlist=\"%1\"").arg(playlistId);
    if (!routeAttributes.isEmpty())
        s += " " + routeAttributes;
    s += QStringLiteral(">\n      <PresentationInfo order=\"0\" flags=\"AudioTrack,OrderSet\"/>\n"
                        "      <Processor id=\"%1t\" name=\"Amp\" active=\"1\" type=\"trim\">\n"
                        "        <Automation>\n          <AutomationList automation-id=\"trim\" id=\"%1u\" state=\"Off\"/>\n"
                        "        </Automation>\n        <Controllable name=\"trimcontrol\" id=\"%1v\" flags=\"GainLike\" value=\"1\"/>\n"
                        "      </Processor>\n")
             .arg(id);
    s += pre;
    s += QStringLiteral("      <Processor id=\"%1a\" name=\"Amp\" active=\"1\" type=\"amp\">\n"
                        "        <Automation>\n          <AutomationList automation-id=\"gain\" id=\"%1g\" interpolation-style=\"Exponential\" "
                        "state=\"%2\"/>\n        </Automation>\n"
                        "        <Controllable name=\"gaincontrol\" id=\"%1c\" flags=\"GainLike\" value=\"%3\"/>\n"
                        "      </Processor>\n")
             .arg(id, state, fader);
    s += post;
    s += QStringLiteral("      <Processor id=\"%1m\" name=\"%2\" active=\"1\" type=\"main-outs\" role=\"Main\"/>\n").arg(id, name);
    if (version < 6000)
        s += QStringLiteral("      <Diskstream flags=\"Recordable\" playlist=\"%1\" name=\"%2\" id=\"%3d\" channels=\"1\"/>\n")
                 .arg(playlistName, name, id);
    return s + QStringLiteral("    </Route>\n");
}

QString Writer::send(const QString& id, const QString& level, const QString& state, const QString& type,
                     const QString& role) const
{
    QString s = QStringLiteral("      <Processor id=\"%1\" name=\"Send %1\" active=\"1\" own-input=\"1\" own-output=\"1\" type=\"%2\" "
                               "role=\"%3\" target=\"9\">\n")
                    .arg(id, type, role);
    if (version < 6000)
        return s + QStringLiteral("        <Processor id=\"%1a\" name=\"Amp\" active=\"1\" type=\"amp\">\n"
                                  "          <Automation>\n            <AutomationList automation-id=\"gain\" id=\"%1g\" "
                                  "state=\"%2\"/>\n          </Automation>\n"
                                  "          <Controllable name=\"gaincontrol\" id=\"%1c\" flags=\"GainLike\" value=\"%3\"/>\n"
                                  "        </Processor>\n      </Processor>\n")
                       .arg(id, state, level);
    s += QStringLiteral("        <Automation>\n          <AutomationList automation-id=\"send\" id=\"%1g\" state=\"%2\"/>\n"
                        "        </Automation>\n")
             .arg(id, state);
    if (version >= 7000)   // the level is the control of its name, not the first
        s += QStringLiteral("        <Controllable name=\"polarity-invert\" id=\"%1p\" flags=\"Toggle\" value=\"0\"/>\n").arg(id);
    return s + QStringLiteral("        <Controllable name=\"gaincontrol\" id=\"%1c\" flags=\"GainLike,InlineControl\" value=\"%2\"/>\n"
                              "      </Processor>\n")
                   .arg(id, level);
}

QString Writer::bus(const QString& id, const QString& name) const
{
    return QStringLiteral("    <Route version=\"%1\" id=\"%2\" name=\"%3\" default-type=\"audio\" active=\"1\">\n"
                          "      <PresentationInfo order=\"1\" flags=\"AudioBus,OrderSet\"/>\n"
                          "      <Processor id=\"%2a\" name=\"Amp\" active=\"1\" type=\"amp\">\n"
                          "        <Controllable name=\"gaincontrol\" id=\"%2c\" flags=\"GainLike\" value=\"0.5\"/>\n"
                          "      </Processor>\n    </Route>\n")
        .arg(version)
        .arg(id, name);
}

QString Writer::midiTrack(const QString& id, const QString& name, const QString& playlistId,
                          const QString& playlistName) const
{
    QString s = QStringLiteral("    <Route version=\"%1\" id=\"%2\" name=\"%3\" default-type=\"midi\" active=\"1\"")
                    .arg(version)
                    .arg(id, name);
    if (version >= 6000)
        s += QStringLiteral(" midi-playlist=\"%1\"").arg(playlistId);
    s += QStringLiteral(">\n      <Processor id=\"%1a\" name=\"Amp\" active=\"1\" type=\"amp\">\n"
                        "        <Controllable name=\"gaincontrol\" id=\"%1c\" flags=\"GainLike\" value=\"1\"/>\n"
                        "      </Processor>\n")
             .arg(id);
    if (version < 6000)
        s += QStringLiteral("      <Diskstream flags=\"Recordable\" playlist=\"%1\" name=\"%2\" id=\"%3d\"/>\n").arg(playlistName, name, id);
    return s + QStringLiteral("    </Route>\n");
}

QByteArray Writer::session(const QString& sources, const QString& playlists, const QString& routes,
                           const QString& config) const
{
    QString s = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<Session version=\"%1\" name=\"Song\" sample-rate=\"%2\" id-counter=\"1000\">\n"
                               "  <ProgramVersion created-with=\"Ardour 8.6\" modified-with=\"Ardour 8.6\"/>\n"
                               "  <Config>\n    <Option name=\"use-region-fades\" value=\"1\"/>\n%3  </Config>\n"
                               "  <Sources>\n%4  </Sources>\n  <Regions/>\n  <Locations/>\n  <Bundles/>\n"
                               "  <Routes>\n%5  </Routes>\n  <Playlists>\n%6  </Playlists>\n  <UnusedPlaylists/>\n")
                    .arg(version)
                    .arg(rate)
                    .arg(config, sources, routes, playlists);
    if (version >= 7000)
        s += QStringLiteral("  <TempoMap superclocks-per-second=\"282240000\">\n    <Tempos/>\n  </TempoMap>\n");
    return (s + QStringLiteral("</Session>\n")).toUtf8();
}

void tone(const QString& path, double seconds, float peak, double loudSeconds, float loudPeak)
{
    const auto quiet = size_t(std::llround(seconds * rate));
    const auto loud = size_t(std::llround(loudSeconds * rate));
    std::vector<float> x(quiet + loud);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float((i < quiet ? peak : loudPeak) * std::sin(2 * M_PI * 1000 * double(i) / rate + M_PI / 2));
    QDir().mkpath(QFileInfo(path).path());
    fixtures::writeSndfile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, x);
}

QString sessionPath(const testkit::Scratch& s, const QString& folder, const QString& name)
{
    s.folder(folder);
    return s.path(folder + "/" + name + ".ardour");
}

QString soundFolder(const testkit::Scratch& s, const QString& folder)
{
    return s.folder(folder + "/interchange/" + folder + "/audiofiles");
}

} // namespace ardourkit
