// Draws the program's pictures: the application icon and the five 32 x 32 button images.
// Usage: draw_images <folder>   (tools/draw_images.sh builds and runs it into resources/images)
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <cstdio>
#include <functional>

namespace {

using Draw = std::function<void(QPainter&)>;

bool Save(const QString& folder, const QString& name, int size, const Draw& draw) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  draw(p);
  p.end();
  return image.save(folder + "/" + name, "PNG");
}

// A flatbed scanner seen from the front: lid, glass and a light bar.
void Scanner(QPainter& p, QColor body) {
  p.setPen(QPen(QColor(40, 40, 40), 1.2));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(3, 14, 26, 12), 2, 2);
  p.setBrush(body.lighter(125));
  p.drawRoundedRect(QRectF(4, 10, 24, 5), 1.5, 1.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(120, 220, 255));
  p.drawRect(QRectF(6, 18, 20, 3));
}

void SourceButton(QPainter& p) {
  Scanner(p, QColor(170, 175, 185));
  // a selection arrow pointing at the scanner
  p.setPen(QPen(QColor(20, 90, 200), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(22, 3), QPointF(16, 9));
  p.drawPolyline(QPolygonF({QPointF(16, 5), QPointF(16, 9), QPointF(20, 9)}));
}

void RunningButton(QPainter& p) {  // the server runs: the button stops it
  p.setPen(QPen(QColor(120, 0, 0), 1.2));
  p.setBrush(QColor(210, 40, 40));
  p.drawEllipse(QRectF(3, 3, 26, 26));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(11, 11, 10, 10));
}

void StoppedButton(QPainter& p) {  // the server is stopped: the button starts it
  p.setPen(QPen(QColor(0, 90, 0), 1.2));
  p.setBrush(QColor(40, 170, 60));
  p.drawEllipse(QRectF(3, 3, 26, 26));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPolygon(QPolygonF({QPointF(12, 9.5), QPointF(23, 16), QPointF(12, 22.5)}));
}

void SpareButton(QPainter& p) {  // used by no button: a plain grey disc
  p.setPen(QPen(QColor(90, 90, 90), 1.2));
  p.setBrush(QColor(190, 190, 190));
  p.drawEllipse(QRectF(5, 5, 22, 22));
}

void AboutButton(QPainter& p) {
  p.setPen(QPen(QColor(10, 50, 130), 1.2));
  p.setBrush(QColor(40, 110, 210));
  p.drawEllipse(QRectF(3, 3, 26, 26));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(14, 7.5, 4, 4));
  p.drawRoundedRect(QRectF(14, 13.5, 4, 11), 1, 1);
}

void AppIcon(QPainter& p) {
  Scanner(p, QColor(70, 110, 170));
  // network waves above the lid
  p.setPen(QPen(QColor(230, 140, 20), 2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(10, 2, 12, 10), 30 * 16, 120 * 16);
  p.drawArc(QRectF(6, -2, 20, 14), 40 * 16, 100 * 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const bool ok = Save(folder, "button0.png", 32, SourceButton) &&
                  Save(folder, "button1.png", 32, RunningButton) &&
                  Save(folder, "button2.png", 32, StoppedButton) &&
                  Save(folder, "button3.png", 32, SpareButton) &&
                  Save(folder, "button4.png", 32, AboutButton) &&
                  Save(folder, "quorvix.png", 32, AppIcon) &&
                  Save(folder, "quorvix-64.png", 64, AppIcon);
  return ok ? 0 : 1;
}
