// Test helpers for windows (header only: the programs that include it link the window layer).
//
//   EnsureWidgetsApplication()  Makes a QApplication unless one exists; call it first thing
//                               (before any QCoreApplication is made). Lives until exit.
//   MessageBoxCapture           While it lives, message boxes are recorded instead of shown:
//                               boxes() lists them (kind, caption, text) in order.
//   CloseModalWhenShown(f)      Runs f on the next modal window to come up (e.g. to inspect
//                               it), then closes it; bounded by a timeout.
//   CloseModalWhen(shown, done) Runs shown(modal) once the next modal window is up, leaves the
//                               window's own loop running until done() holds, then closes it
//                               (at the latest after the timeout).
//   WindowTest                  A fixture: QApplication, tray available, no leftover forms.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/widgets/forms.h"
#include "tests/support/core_qt.h"

namespace testsupport {

inline void EnsureWidgetsApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "quorvix-window-test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

struct CapturedBox {
  vcl::TMessageBoxKind kind;
  std::string caption;
  std::string text;
};

class MessageBoxCapture {
 public:
  MessageBoxCapture() {
    vcl::SetMessageBoxHook(
        [this](vcl::TMessageBoxKind kind, const std::string& caption, const std::string& text) {
          boxes_.push_back({kind, caption, text});
        });
  }
  ~MessageBoxCapture() { vcl::SetMessageBoxHook(nullptr); }
  MessageBoxCapture(const MessageBoxCapture&) = delete;
  MessageBoxCapture& operator=(const MessageBoxCapture&) = delete;
  const std::vector<CapturedBox>& boxes() const { return boxes_; }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& b : boxes_) out.push_back(b.text);
    return out;
  }

 private:
  std::vector<CapturedBox> boxes_;
};

// Polls for a modal window; when one is up, runs `inspect` with it, then closes it. Gives up
// after `timeout` so that no test waits forever.
inline void CloseModalWhenShown(
    std::function<void(QWidget* modal)> inspect = nullptr,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  auto* timer = new QTimer;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, inspect, deadline] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
      if (std::chrono::steady_clock::now() >= deadline) timer->deleteLater();
      return;
    }
    timer->stop();
    timer->deleteLater();
    if (inspect) inspect(modal);
    modal->close();
  });
  timer->start(10);
}

inline void CloseModalWhen(std::function<void(QWidget* modal)> shown, std::function<bool()> done,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  auto* timer = new QTimer;
  auto seen = std::make_shared<bool>(false);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, shown, done, deadline, seen] {
    QWidget* modal = QApplication::activeModalWidget();
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (modal == nullptr || !modal->isVisible()) {
      if (late) timer->deleteLater();
      return;
    }
    if (!*seen) {
      *seen = true;
      if (shown) shown(modal);
      return;
    }
    if (!late && !done()) return;
    timer->stop();
    timer->deleteLater();
    modal->close();
  });
  timer->start(10);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWidgetsApplication();
    vcl::TTrayIcon::SetSystemTrayAvailableForTest(true);
  }
  void TearDown() override {
    vcl::Application->ResetForTest();
    if (vcl::HasMainLoopEnded()) vcl::ResetMainLoopForTest();
    vcl::TTrayIcon::SetSystemTrayAvailableForTest(std::nullopt);
    vcl::SetMessageBoxHook(nullptr);
  }
};

}  // namespace testsupport
