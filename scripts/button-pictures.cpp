// Draws the four 16 x 16 button pictures of the data-entry components (and their 32 x 32
// versions for high-density screens) into src/widgets/images. Run once when a picture changes:
//
//   g++ -std=c++20 -fPIC scripts/button-pictures.cpp -o /tmp/button-pictures \
//       $(pkg-config --cflags --libs Qt6Gui) && QT_QPA_PLATFORM=offscreen /tmp/button-pictures src/widgets/images
//
// Every picture is drawn on a 16-unit grid and scaled, so both sizes show the same shapes.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

const QColor kInk(52, 73, 102);     // outlines
const QColor kAccent(41, 121, 201); // the product's blue
const QColor kGrey(138, 143, 150);

void clear(QPainter &p)
{
    // A grey disc with a white cross: "empty this field".
    p.setPen(Qt::NoPen);
    p.setBrush(kGrey);
    p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
    QPen cross(Qt::white, 1.7, Qt::SolidLine, Qt::RoundCap);
    p.setPen(cross);
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
}

void calendar(QPainter &p)
{
    // A page with a blue top band, two rings and a grid of days, one of them marked.
    const QRectF page(1.5, 2.5, 13, 12);
    p.setPen(QPen(kInk, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(page, 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    QPainterPath band;
    band.addRoundedRect(QRectF(1.5, 2.5, 13, 4), 1.5, 1.5);
    band.addRect(QRectF(1.5, 4.5, 13, 2));
    p.drawPath(band.simplified());
    p.setPen(QPen(kInk, 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 1), QPointF(5, 4));
    p.drawLine(QPointF(11, 1), QPointF(11, 4));
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) {
            const QRectF day(3 + col * 2.75, 7.5 + row * 2.2, 1.8, 1.5);
            p.setBrush(row == 1 && col == 2 ? QColor(214, 64, 52) : kGrey);
            p.drawRect(day);
        }
}

void peek(QPainter &p)
{
    // An open eye.
    QPainterPath eye;
    eye.moveTo(1, 8);
    eye.quadTo(8, 0.5, 15, 8);
    eye.quadTo(8, 15.5, 1, 8);
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(Qt::white);
    p.drawPath(eye);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawEllipse(QPointF(8, 8), 3.2, 3.2);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(8, 8), 1.4, 1.4);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(9.1, 6.9), 0.7, 0.7);
}

void search(QPainter &p)
{
    // A magnifying glass.
    p.setPen(QPen(kInk, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10.2, 10.2), QPointF(14, 14));
    p.setPen(QPen(kInk, 1.6));
    p.setBrush(QColor(214, 232, 250));
    p.drawEllipse(QPointF(6.5, 6.5), 4.6, 4.6);
    p.setPen(QPen(Qt::white, 1.1, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(3.6, 3.6, 5.8, 5.8), 100 * 16, 70 * 16);
}

bool draw(const QString &folder, const QString &name, const std::function<void(QPainter &)> &f)
{
    for (int scale : {1, 2}) {
        QImage img(16 * scale, 16 * scale, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        f(p);
        p.end();
        const QString file = QDir(folder).filePath(
            name + (scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale)) + ".png");
        if (!img.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const bool ok = draw(folder, "BTNCLEAR", clear) && draw(folder, "BTNCALENDAR", calendar) &&
                    draw(folder, "BTNESPIAR", peek) && draw(folder, "BTNBUSCAR", search);
    return ok ? 0 : 1;
}
