// Saves the X screen as a PNG: grab_screen <file> [left top width height]. Used by
// tools/screenshot.sh under Xvfb.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: %s <file> [left top width height]\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1;
  QPixmap shot = screen->grabWindow(0);
  if (argc == 6) {
    shot =
        shot.copy(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  return shot.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
