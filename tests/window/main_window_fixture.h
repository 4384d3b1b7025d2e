// A main window and About dialog made as the program makes them, but without start-up
// (FormCreate): the message watch is installed as start-up's first step does.
#pragma once

#include <cstdlib>

#include "platform/win/instance.h"
#include "station/core/scanjob.h"
#include "station/window/about.h"
#include "station/window/scanserver.h"
#include "tests/support/window_app.h"

namespace windowtest {

class QuietForm1 : public TForm1 {
 public:
  QuietForm1() { OnCreate = nullptr; }
};

class MainWindow : public testsupport::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    setenv("TWAIN_DSM_LIBRARY", "/nonexistent/libtwain32.so", 1);
    scanserver::ResetStateForTest();
    vcl::Application->SetTitle("QuorvixServer v1.0");
    RestoreMessageId = win::RegisterWindowMessageA("QuorvixServer");
    vcl::Application->CreateForm(form);
    Form1 = form;
    vcl::Application->CreateForm(AboutF);
    vcl::Application->OnMessage = [](vcl::TMsg& msg, bool& handled) {
      Form1->AppMessageHook(msg, handled);
    };
  }
  void TearDown() override {
    WindowTest::TearDown();  // ends both windows
    Form1 = nullptr;
    scanserver::ResetStateForTest();
  }
  // What the minimize box does.
  void MinimizeBox() { form->Widget()->setWindowState(Qt::WindowMinimized); }
  void PostRestoreRequest() {
    vcl::TMsg msg;
    msg.hwnd = vcl::Application->Handle();
    msg.message = RestoreMessageId;
    vcl::Application->PostAppMessage(msg);
  }
  QuietForm1* form = nullptr;
};

}  // namespace windowtest
