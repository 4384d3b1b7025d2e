/*
 * Runs the main thread's Qt event loop by hand in short slices, so a test can wait for posted work
 * without giving up control.
 */
#include "tests/support/core_qt.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <thread>

namespace testsupport {

void EnsureQtApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  // QCoreApplication keeps references to argc and argv, so they must live as long as the object.
  static int argc = 1;
  static char name[] = "quorvix-test";
  static char* argv[] = {name, nullptr};
  // Kept until the process ends: tests and helpers may still post to it.
  new QCoreApplication(argc, argv);
}

bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // One last check counts a condition that came true during the final sleep.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void PumpFor(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace testsupport
