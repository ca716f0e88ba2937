#include "AppKit.h"

#include "app/Main.h"
#include "app/Style.h"
#include "app/Widgets.h"
#include "AudioFixtures.h"

#include <QFile>

#include <sndfile.h>

namespace appkit {

QString stemsFolder(const testkit::Scratch& s, const QString& name, int extra)
{
    const QString dir = s.folder(name);
    auto stem = [&](const QString& file, float peak, int frames) {
        std::vector<float> x(size_t(frames), peak / 3);
        x[10] = peak;
        fixtures::writeSndfile(dir + "/" + file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x);
    };
    stem("Kick.wav", 1.0f, 4800);
    stem("Snare.wav", 0.1f, 4800);
    stem("Room.wav", 0.0f, 4800);
    for (int i = 0; i < extra; ++i)
        stem(QString("Long %1.wav").arg(i + 1), 0.2f, 48000 * 60);
    return dir;
}

QString manyStems(const testkit::Scratch& s, const QString& name, int count, int seconds)
{
    const QString dir = s.folder(name);
    const QString first = dir + "/Stem 01.flac";
    fixtures::writeSndfile(first, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1,
                           fixtures::sine(int64_t(48000) * seconds, 1, 0.25f, 0.0123));
    for (int i = 2; i <= count; ++i)
        QFile::copy(first, dir + QString("/Stem %1.flac").arg(i, 2, 10, QChar('0')));
    return dir;
}

trimly::Row row(const QString& name, double k, bool limited, std::optional<QString> skip)
{
    trimly::Row r;
    r.name = name;
    r.k = k;
    r.fresh = 1 / k;
    r.peak = -6;
    r.limited = limited;
    r.skip = std::move(skip);
    return r;
}

std::vector<Band> textBands(const QImage& image, const QRect& area, const QColor& color)
{
    auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    std::vector<Band> bands;
    bool inside = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool ink = false;
        for (int x = area.left(); x <= area.right() && !ink; ++x) {
            const QColor c = image.pixelColor(x, y);
            ink = distance(c, color) < distance(c, trimly::P::bg);
        }
        if (ink && !inside)
            bands.push_back({y, 0});
        if (ink)
            ++bands.back().height;
        inside = ink;
    }
    return bands;
}

QString toolbarFault(const trimly::Main& view)
{
    const QWidget* card = view.projectName()->parentWidget();
    const QRectF panel = trimly::cardRect(card->rect());
    const std::pair<const char*, const QWidget*> controls[] = {
        {"name", view.projectName()}, {"badge", view.kindBadge()},
        // A folder's fader maximum, or in its place a project's automation switch.
        {"fader maximum", view.automationBox()->isVisible() ? view.automationBox() : view.faderMaxBox()},
        {"guide", view.guideButton()}, {"open", view.openButton()},
    };
    double right = panel.left();
    for (const auto& [what, control] : controls) {
        const QRect at(control->mapTo(card, QPoint(0, 0)), control->size());
        if (!control->isVisible())
            return QString("%1 hidden").arg(what);
        if (control != view.projectName() && at.width() < control->sizeHint().width())
            return QString("%1 %2 wide for %3").arg(what).arg(at.width()).arg(control->sizeHint().width());
        if (at.left() < right)
            return QString("%1 starts at %2, before %3").arg(what).arg(at.left()).arg(right);
        right = at.left() + at.width();
    }
    if (right > panel.right())
        return QString("controls end at %1, past the card's %2").arg(right).arg(panel.right());
    return {};
}

} // namespace appkit
