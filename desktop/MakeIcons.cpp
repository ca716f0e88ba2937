// Writes the application icon for the desktop's icon theme, from the same
// drawing as the window's logo:
//   make_icons OUT_DIR
// gives OUT_DIR/hicolor/scalable/apps/org.ztrimly.ZTrimly.svg and
// OUT_DIR/hicolor/NxN/apps/org.ztrimly.ZTrimly.png for the usual sizes.
#include "app/Style.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

const QString name = QStringLiteral("org.ztrimly.ZTrimly");

bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_icons OUT_DIR\n", stderr);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/hicolor");
    if (!write(out + QStringLiteral("/scalable/apps/") + name + QStringLiteral(".svg"), trimly::logoSvg()))
        return 1;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        trimly::paintLogo(p, QRectF(0, 0, size, size));
        p.end();
        const QString folder = out + QStringLiteral("/%1x%1/apps/").arg(size);
        QDir().mkpath(folder);
        if (!image.save(folder + name + QStringLiteral(".png"), "PNG"))
            return 1;
    }
    return 0;
}
