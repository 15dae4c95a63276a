// Draws the application icon of Korvane Update into PNG files of the usual sizes: a database
// (a cylinder of three disks) on a blue tile, with a green badge holding an arrow pointing up,
// the database being brought up to date. Run once when the picture changes; the PNGs it writes
// are kept beside this file and built into the ui library's resources (icons.qrc).
//
//     draw_icon [FOLDER]      (the current folder by default)

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

namespace {

const int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

// One disk of the cylinder: its top ellipse and the band below it, in the 256-unit square.
void disk(QPainter &p, qreal top, qreal height, const QColor &side, const QColor &face)
{
    const QRectF topEllipse(56, top, 128, 40);
    QPainterPath band;
    band.moveTo(56, top + 20);
    band.lineTo(56, top + 20 + height);
    band.arcTo(QRectF(56, top + height, 128, 40), 180, 180);
    band.lineTo(184, top + 20);
    band.closeSubpath();
    p.setBrush(side);
    p.drawPath(band);
    p.setBrush(face);
    p.drawEllipse(topEllipse);
}

QImage draw(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    // The tile.
    QLinearGradient tile(0, 0, 0, 256);
    tile.setColorAt(0, QColor(0x2b, 0x74, 0xc4));
    tile.setColorAt(1, QColor(0x13, 0x3f, 0x7a));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

    // The database: three disks, the top one drawn last.
    p.setPen(QPen(QColor(0x13, 0x3f, 0x7a), size <= 24 ? 10 : 5));
    const QColor side(0xd9, 0xe6, 0xf5);
    const QColor face(0xff, 0xff, 0xff);
    disk(p, 140, 36, side, face);
    disk(p, 98, 36, side, face);
    disk(p, 56, 36, side, face);

    // The badge with the arrow.
    p.setPen(QPen(Qt::white, 10));
    p.setBrush(QColor(0x2e, 0xa0, 0x43));
    p.drawEllipse(QPointF(180, 180), 58, 58);
    QPainterPath arrow;
    arrow.moveTo(180, 138);
    arrow.lineTo(214, 176);
    arrow.lineTo(193, 176);
    arrow.lineTo(193, 218);
    arrow.lineTo(167, 218);
    arrow.lineTo(167, 176);
    arrow.lineTo(146, 176);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    p.end();
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    QTextStream out(stdout);
    for (int size : kSizes) {
        const QString file = folder.filePath(QStringLiteral("korvane-update-%1.png").arg(size));
        if (!draw(size).save(file)) {
            QTextStream(stderr) << "não foi possível gravar " << file << '\n';
            return 1;
        }
        out << file << '\n';
    }
    return 0;
}
