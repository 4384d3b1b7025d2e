// A small program that starts through the real entry rule (app/single_instance.h) with a
// plain main window, so that the instance tests can run several of them as real processes.
//
// Environment:
//   QVX_HELPER_START   "normal" (default) or "minimized" (left in the notification area)
//   QVX_HELPER_MODAL   once the loop runs: "message" (a ShowMessage box), "about" (a modal
//                      form) or "error" (the default exception box); stays open
//   QVX_HELPER_STARTUP_BOX  "1": a ShowMessage box during the main window's creation
// Standard output, one line each: "ready", "restore visible=V minimized=M main=N modal=D",
// "closing".
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/single_instance.h"

namespace {

std::uint32_t restoreMessageId = 0;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class HelperAbout : public vcl::TForm {
 public:
  HelperAbout() {
    Widget()->resize(297, 101);
    SetCaption("About");
    SetPosition(vcl::TPosition::poMainFormCenter);
  }
};

HelperAbout* about = nullptr;

class HelperMain : public vcl::TForm {
 public:
  HelperMain() {
    Widget()->resize(427, 279);
    OnCreate = [this](vcl::TObject*) { Create(); };
    OnClose = [](vcl::TObject*, vcl::TCloseAction&) { Say("closing"); };
  }
  vcl::TTrayIcon tray;

 private:
  // As the main window's start-up: the watch first, then whatever start-up shows.
  void Create() {
    vcl::Application->OnMessage = [](vcl::TMsg& msg, bool& handled) { Hook(msg, handled); };
    if (Env("QVX_HELPER_START") == "minimized") SetWindowState(vcl::TWindowState::wsMinimized);
    if (Env("QVX_HELPER_STARTUP_BOX") == "1") vcl::ShowMessage("No TWAIN source!");
    QTimer::singleShot(0, [] { Ready(); });
  }
  static void Ready() {
    Say("ready");
    const std::string modal = Env("QVX_HELPER_MODAL");
    if (modal == "message") vcl::ShowMessage("Select a scanner!!");
    if (modal == "about") about->ShowModal();
    if (modal == "error") vcl::Application->ShowException("Scanner error !!");
  }
  static void Hook(vcl::TMsg& msg, bool& handled) {
    if (msg.message != restoreMessageId) return;
    vcl::Application->Restore();
    vcl::TForm* main = vcl::Application->MainForm();
    if (main != nullptr) main->BringToFront();
    handled = true;
    Say("restore visible=" + std::to_string(main && main->Visible()) + " minimized=" +
        std::to_string(vcl::Application->Minimized()) + " main=" + std::to_string(main != nullptr) +
        " modal=" + std::to_string(QApplication::activeModalWidget() != nullptr));
  }
};

HelperMain* mainForm = nullptr;

}  // namespace

int main() {
  vcl::TTrayIcon::SetSystemTrayAvailableForTest(true);  // offscreen has none; act as a desktop
  const app::EntryNames names{"QuorvixServer", "MutexQuorvixServer", "QuorvixServer v1.0"};
  return app::RunSingleInstance(names, restoreMessageId, [] {
    vcl::Application->CreateForm(mainForm);
    vcl::Application->CreateForm(about);
  });
}
