// Minimized with a modal window open (the About dialog, a message box): the program goes to the
// tray with the modal window, nothing blocks the tray icon meanwhile, and the icon or a
// second start's request brings the main window back with the modal window on top of it,
// neither of them minimized. Also: the icon's window restores on the left release only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/window/main_window_fixture.h"

namespace windowtest {
namespace {

using testsupport::PumpUntil;

// Runs the steps one after the other from a timer, inside whatever modal loop is running;
// each step returns true when it is done. The last step must close the modal window.
class Steps {
 public:
  explicit Steps(std::vector<std::function<bool()>> steps) : steps_(std::move(steps)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, deadline] {
      if (next_ < steps_.size() && steps_[next_]()) ++next_;
      if (next_ < steps_.size() && std::chrono::steady_clock::now() < deadline) return;
      timer_.stop();
      if (next_ < steps_.size()) {  // gave up: end whatever is open so that the test ends
        vcl::Application->Restore();
        if (QWidget* m = QApplication::activeModalWidget()) m->close();
      }
    });
    timer_.start(10);
  }
  std::size_t done() const { return next_; }
  std::size_t count() const { return steps_.size(); }

 private:
  std::vector<std::function<bool()>> steps_;
  std::size_t next_ = 0;
  QTimer timer_;
};

// A step that lets the desktop's own answers to what came before arrive first.
std::function<bool()> Settle() {
  auto until = std::make_shared<std::chrono::steady_clock::time_point>();
  return [until] {
    const auto now = std::chrono::steady_clock::now();
    if (*until == std::chrono::steady_clock::time_point{})
      *until = now + std::chrono::milliseconds(100);
    return now >= *until;
  };
}

struct RestoreCase {
  const char* name;
  bool minimizeModal;  // the desktop minimizes the modal window (else the main window)
  bool byRequest;      // a second start's request (else the tray icon's left release)
};
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class ModalRestore : public MainWindow, public ::testing::WithParamInterface<RestoreCase> {
 protected:
  // What the desktop does when its minimize button is pressed: the window turns minimized.
  static void DesktopMinimizes(QWidget* w) {
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
  }
  void RestoreAsAsked() {
    if (GetParam().byRequest) {
      PostRestoreRequest();
    } else {
      form->TrayIcon1->Mouse(vcl::TTrayIcon::TMouse::LeftUp);
    }
  }
  // Main shown normal, the modal window shown over it, active and not minimized.
  bool RestoredWithModalOnTop(QWidget* modal) const {
    return form->Visible() && !form->Widget()->isMinimized() && modal->isVisible() &&
           !modal->isMinimized() && QApplication::activeModalWidget() == modal &&
           QGuiApplication::focusWindow() == modal->windowHandle() &&
           !form->TrayIcon1->InNotificationArea() && !vcl::Application->Minimized();
  }
  void ExpectMinimizedWithModalHidden(QWidget* modal) {
    EXPECT_TRUE(vcl::Application->Minimized());
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(modal->isVisible());
    EXPECT_TRUE(form->TrayIcon1->InNotificationArea());
    // Nothing modal is up: the tray icon's input is not blocked.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  // After the restore nothing minimizes it again, whatever is still queued.
  bool StaysRestored(QWidget* modal) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (!RestoredWithModalOnTop(modal)) return false;
    }
    return true;
  }
};

TEST_P(ModalRestore, AboutComesBackOnTopOfTheMainWindow) {
  form->Show();
  QWidget* about = AboutF->Widget();
  bool minimizedRight = false, restored = false, stayed = false;
  Steps steps({
      [&] { return about->isVisible(); },
      [&] {
        // A window manager minimizes the dialog's owner with it: both turn minimized.
        if (GetParam().minimizeModal) DesktopMinimizes(about);
        DesktopMinimizes(form->Widget());
        return true;
      },
      Settle(),
      [&] {
        ExpectMinimizedWithModalHidden(about);
        minimizedRight = vcl::Application->Minimized() && !about->isVisible();
        RestoreAsAsked();
        return true;
      },
      [&] { return restored = RestoredWithModalOnTop(about); },
      [&] {
        stayed = StaysRestored(about);
        about->close();
        return true;
      },
  });
  form->ToolButton4->Click();  // ShowModal runs until the last step closes it
  EXPECT_EQ(steps.done(), steps.count());
  EXPECT_TRUE(minimizedRight);
  EXPECT_TRUE(restored);
  EXPECT_TRUE(stayed);
  EXPECT_FALSE(AboutF->Visible());
  EXPECT_TRUE(form->Visible());
}

TEST_P(ModalRestore, AMessageBoxComesBackOnTopOfTheMainWindow) {
  form->Show();
  QWidget* box = nullptr;
  bool restored = false, stayed = false;
  Steps steps({
      [&] {
        box = QApplication::activeModalWidget();
        return box != nullptr && box->isVisible();
      },
      [&] {
        DesktopMinimizes(GetParam().minimizeModal ? box : form->Widget());
        return true;
      },
      Settle(),
      [&] {
        ExpectMinimizedWithModalHidden(box);  // hidden, and ShowMessage still waits
        RestoreAsAsked();
        return true;
      },
      [&] { return restored = RestoredWithModalOnTop(box); },
      [&] {
        stayed = StaysRestored(box);
        box->close();
        return true;
      },
  });
  vcl::ShowMessage("Select a scanner!!");  // returns only when the box is closed
  EXPECT_EQ(steps.done(), steps.count());
  EXPECT_TRUE(restored);
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(form->Visible());
}

INSTANTIATE_TEST_SUITE_P(Ways, ModalRestore,
                         ::testing::Values(RestoreCase{"MainMinimizedTrayIcon", false, false},
                                           RestoreCase{"ModalMinimizedTrayIcon", true, false},
                                           RestoreCase{"MainMinimizedSecondStart", false, true},
                                           RestoreCase{"ModalMinimizedSecondStart", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start-up box comes before the main window exists as such: minimized, it waits in the
// tray; restored, it comes back alone, and the main window still comes up as start-up says.
TEST_F(MainWindow, AStartUpBoxMinimizedWaitsInTheTrayAndComesBack) {
  vcl::Application->ResetForTest();  // no main form yet, as during start-up
  QuietForm1 starting;
  starting.SetWindowState(vcl::TWindowState::wsMinimized);
  QWidget* box = nullptr;
  bool hidden = false, back = false;
  Steps steps({
      [&] {
        box = QApplication::activeModalWidget();
        return box != nullptr && box->isVisible();
      },
      [&] {
        box->setWindowState(Qt::WindowMinimized);
        return true;
      },
      Settle(),
      [&] {
        hidden = !box->isVisible() && starting.TrayIcon1->InNotificationArea() &&
                 QApplication::activeModalWidget() == nullptr;
        starting.TrayIcon1->Mouse(vcl::TTrayIcon::TMouse::LeftUp);
        return true;
      },
      [&] {
        return back = box->isVisible() && !box->isMinimized() && !vcl::Application->Minimized();
      },
      [&] {
        box->close();
        return true;
      },
  });
  vcl::ShowMessage("TWAIN is not installed!");
  EXPECT_EQ(steps.done(), steps.count());
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(back);
  EXPECT_FALSE(starting.Visible());  // start-up decides about the main window
  EXPECT_FALSE(starting.TrayIcon1->InNotificationArea());
}

// The icon's window in the notification area: the press does nothing, the release over the
// icon restores; a release after dragging off the icon does not.
TEST_F(MainWindow, TheIconWindowRestoresOnTheLeftReleaseOverIt) {
  form->Show();
  MinimizeBox();
  QWidget icon;
  icon.resize(22, 22);
  icon.show();
  form->TrayIcon1->AttachIconWindow(&icon);
  struct Step {
    const char* what;
    std::function<void()> act;
    bool restored;
  } steps[] = {
      {"left press", [&] { QTest::mousePress(&icon, Qt::LeftButton, {}, QPoint(10, 10)); }, false},
      {"left release off the icon",
       [&] { QTest::mouseRelease(&icon, Qt::LeftButton, {}, QPoint(40, 10)); }, false},
      {"right press", [&] { QTest::mousePress(&icon, Qt::RightButton, {}, QPoint(10, 10)); },
       false},
      {"right release", [&] { QTest::mouseRelease(&icon, Qt::RightButton, {}, QPoint(10, 10)); },
       false},
      {"left press again", [&] { QTest::mousePress(&icon, Qt::LeftButton, {}, QPoint(10, 10)); },
       false},
      {"left release over it",
       [&] { QTest::mouseRelease(&icon, Qt::LeftButton, {}, QPoint(10, 10)); }, true},
  };
  for (const Step& s : steps) {
    s.act();
    if (s.restored) {
      EXPECT_TRUE(PumpUntil([&] { return form->Visible(); })) << s.what;
    } else {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
      EXPECT_FALSE(form->Visible()) << s.what;
      EXPECT_TRUE(form->TrayIcon1->InNotificationArea()) << s.what;
    }
  }
  form->TrayIcon1->AttachIconWindow(nullptr);
}

}  // namespace
}  // namespace windowtest
