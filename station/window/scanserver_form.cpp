// The main window: its controls and components, their events, the show handler, the About
// button, the client timeout and the message watch. Module-level values of scanserver.
#include <QFrame>
#include <QGuiApplication>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/timer.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_log.h"
#include "station/window/about.h"
#include "station/window/scanserver.h"
#include "ui_mainwindow.h"

// The pictures live in the station library; a static library needs them named once.
static void LoadStationResources() { Q_INIT_RESOURCE(resources); }

// SettingsRegistry and NetThread are defined with start-up, which makes and ends them.
TForm1* Form1 = nullptr;
std::uint32_t RestoreMessageId = 0;
std::string TransferExtension;
std::uint8_t TransferFormat = 0;

namespace {

constexpr int kDesignedLeft = 306;
constexpr int kDesignedTop = 205;

std::unique_ptr<vcl::TTimer> NewTimer(unsigned interval) {
  auto timer = std::make_unique<vcl::TTimer>();
  timer->SetEnabled(false);
  timer->SetInterval(interval);
  return timer;
}

// Info is the application identity the component is made with.
void SetUpTwain(twain::TwainComponent& twain) {
  twain.TransferMode = twain::TTwainTransferMode::ttmMemory;
}

}  // namespace

TForm1::TForm1() {
  LoadStationResources();
  Ui::MainWindowLayout ui;
  QWidget* window = Widget();
  ui.setupUi(window);
  window->move(kDesignedLeft, kDesignedTop);
  SetBorderStyle(vcl::TFormBorderStyle::bsSingle);
  if (QGuiApplication::windowIcon().isNull()) {
    vcl::Application->SetIcon({":/images/quorvix.png", ":/images/quorvix-64.png"});
  }

  StatusBar1 = std::make_unique<vcl::TStatusBar>(
      ui.StatusBar1, std::vector<QLabel*>{ui.StatusPanel0, ui.StatusPanel1});
  Memo1 = std::make_unique<vcl::TMemo>(ui.Memo1);
  Memo1->Lines().Add("");  // the log starts with one empty line
  ToolBar1 = std::make_unique<vcl::TToolBar>(ui.ToolBar1);
  ToolButton1 = std::make_unique<vcl::TToolButton>(ui.ToolButton1, *ToolBar1);
  ToolButton2 =
      std::make_unique<vcl::TToolButton>(static_cast<QWidget*>(ui.ToolButton2), *ToolBar1);
  ToolButton3 = std::make_unique<vcl::TToolButton>(ui.ToolButton3, *ToolBar1);
  Twain1 = std::make_unique<twain::TwainComponent>();
  SetUpTwain(*Twain1);
  ImageList1 = std::make_unique<vcl::TImageList>(32, 32);
  for (int i = 0; i < 5; ++i) ImageList1->Add(":/images/button" + std::to_string(i) + ".png");
  Timer1 = NewTimer(1000);
  TrayIcon1 = std::make_unique<vcl::TTrayIcon>();
  CheckBox1 = std::make_unique<vcl::TCheckBox>(ui.CheckBox1);
  CheckBox2 = std::make_unique<vcl::TCheckBox>(ui.CheckBox2);
  Edit1 = std::make_unique<vcl::TEdit>(ui.Edit1);
  Label1 = std::make_unique<vcl::TLabel>(ui.Label1);
  Timer2 = NewTimer(15000);
  ToolButton4 = std::make_unique<vcl::TToolButton>(ui.ToolButton4, *ToolBar1);
  ToolButton5 =
      std::make_unique<vcl::TToolButton>(static_cast<QWidget*>(ui.ToolButton5), *ToolBar1);

  ToolBar1->SetImages(ImageList1.get());
  ToolButton1->SetImageIndex(0);
  ToolButton3->SetImageIndex(2);  // stopped
  ToolButton4->SetImageIndex(4);

  scanserver::BindTimerSteps(
      this, {[this] { Timer1->SetEnabled(true); }, [this] { Timer2->SetEnabled(false); }});
  scanserver::SetLogSink([this](const std::string& line) { Memo1->Lines().Add(line); });
  WireEvents();
}

// The components end after this body, the last declared first: the buttons before their bar.
TForm1::~TForm1() {
  scanserver::UnbindTimerSteps(this);
  scanserver::SetLogSink(nullptr);
}

// The handlers live in the files of this module by concern. No handler is attached to
// Twain1's OnAcquireCancel and OnSourceDisable.
void TForm1::WireEvents() {
  OnCreate = [this](vcl::TObject* s) { FormCreate(s); };
  OnShow = [this](vcl::TObject* s) { FormShow(s); };
  OnClose = [this](vcl::TObject* s, vcl::TCloseAction& a) { FormClose(s, a); };
  ToolButton1->OnClick = [this](vcl::TObject* s) { ToolButton1Click(s); };
  ToolButton3->OnClick = [this](vcl::TObject* s) { ToolButton3Click(s); };
  ToolButton4->OnClick = [this](vcl::TObject* s) { ToolButton4Click(s); };
  CheckBox1->OnClick = [this](vcl::TObject* s) { CheckBox1Click(s); };
  CheckBox2->OnClick = [this](vcl::TObject* s) { CheckBox2Click(s); };
  Edit1->OnChange = [this](vcl::TObject* s) { Edit1Change(s); };
  Timer2->OnTimer = [this] { Timer2Timer(this); };
  Timer1->OnTimer = [this] { Timer1Timer(this); };
  Twain1->OnAcquireError = [this](vcl::TObject* s, int i, std::uint16_t e, std::uint16_t a) {
    Twain1AcquireError(s, i, e, a);
  };
  Twain1->OnSourceSetupFileXfer = [this](vcl::TObject* s, int i) {
    Twain1SourceSetupFileXfer(s, i);
  };
  Twain1->OnSourceFileTransfer = [this](vcl::TObject* s, int i, const std::string& n,
                                        twain::TTwainFormat f,
                                        bool& c) { Twain1SourceFileTransfer(s, i, n, f, c); };
  Twain1->OnTwainAcquire = [this](vcl::TObject* s, int i, vcl::TBitmap& b, bool& c) {
    Twain1TwainAcquire(s, i, b, c);
  };
}

// The caption is set on every showing, the first one and each restore from the tray.
void TForm1::FormShow(vcl::TObject* Sender) { SetCaption("Quorvix Server v1.0"); }

void TForm1::ToolButton4Click(vcl::TObject* Sender) {
  if (AboutF != nullptr) AboutF->ShowModal();
}

void TForm1::Timer2Timer(vcl::TObject* Sender) { scanserver::ClientTimeoutExpired(); }

void TForm1::AppMessageHook(vcl::TMsg& Msg, bool& Handled) {
  if (Msg.message != RestoreMessageId) return;
  vcl::Application->Restore();
  if (vcl::TForm* main = vcl::Application->MainForm()) main->BringToFront();
  Handled = true;
}
