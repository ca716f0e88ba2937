// Paints a full viewport of the channel table over a 5000-row plan, offscreen,
// at many scroll positions; prints the median and worst paint time.
#include "app/Model.h"
#include "app/Table.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    trimly::Model model;
    for (int i = 0; i < 5000; ++i) {
        trimly::Row r;
        r.name = QStringLiteral("Channel %1 with a fairly long descriptive name").arg(i + 1);
        if (i % 7 == 0)
            r.skip = QStringLiteral("no audio or silent, left untouched");
        else
            trimly::gainRule(r, 0.05 + (i % 90) / 100.0, 1, -12, 2);
        model.rows.push_back(r);
    }
    trimly::ChannelTable table(model, true);
    table.resize(920, 640);
    table.setAttribute(Qt::WA_DontShowOnScreen);
    table.show();
    table.refresh();
    QCoreApplication::processEvents();
    QListView* view = table.list();
    QScrollBar* bar = view->verticalScrollBar();
    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);

    std::vector<double> times;
    for (int i = 0; i < 400; ++i) {
        bar->setValue(int((i * 7919L) % std::max(1, bar->maximum())));
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        view->viewport()->render(&image);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("Channel table, 5000 rows, %dx%d viewport: median %.2f ms, 95th %.2f ms per full paint (limit 8 ms)\n",
                image.width(), image.height(), times[times.size() / 2], times[times.size() * 95 / 100]);
    return times[times.size() / 2] <= 8 ? 0 : 1;
}
