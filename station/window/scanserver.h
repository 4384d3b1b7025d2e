// scanserver: the main window TForm1 and the module-level state of the main window's module.
// Every handler runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/vcl/core/classes.h"
#include "platform/vcl/widgets/forms.h"
#include "station/core/scanjob.h"

namespace vcl {
class TBitmap;
class TStatusBar;
class TMemo;
class TToolBar;
class TToolButton;
class TImageList;
class TTimer;
class TTrayIcon;
class TCheckBox;
class TEdit;
class TLabel;
}  // namespace vcl
namespace twain {
class TwainComponent;
enum class TTwainFormat : std::uint8_t;
}  // namespace twain
namespace registry {
class TRegistry;
}
namespace netth {
class net;
}

class TForm1 : public vcl::TForm {
 public:
  // Makes the window and its components from the layout. The creation handler FormCreate is
  // run by TApplication::CreateForm, not here.
  TForm1();
  ~TForm1() override;

  std::unique_ptr<vcl::TStatusBar> StatusBar1;
  std::unique_ptr<vcl::TMemo> Memo1;
  std::unique_ptr<vcl::TToolBar> ToolBar1;
  std::unique_ptr<vcl::TToolButton> ToolButton1;
  std::unique_ptr<vcl::TToolButton> ToolButton2;
  std::unique_ptr<vcl::TToolButton> ToolButton3;
  std::unique_ptr<twain::TwainComponent> Twain1;
  std::unique_ptr<vcl::TImageList> ImageList1;
  std::unique_ptr<vcl::TTimer> Timer1;
  std::unique_ptr<vcl::TTrayIcon> TrayIcon1;
  std::unique_ptr<vcl::TCheckBox> CheckBox1;
  std::unique_ptr<vcl::TCheckBox> CheckBox2;
  std::unique_ptr<vcl::TEdit> Edit1;
  std::unique_ptr<vcl::TLabel> Label1;
  std::unique_ptr<vcl::TTimer> Timer2;
  std::unique_ptr<vcl::TToolButton> ToolButton4;
  std::unique_ptr<vcl::TToolButton> ToolButton5;

  void ToolButton1Click(vcl::TObject* Sender);
  void FormCreate(vcl::TObject* Sender);
  void ToolButton3Click(vcl::TObject* Sender);
  void Twain1TwainAcquire(vcl::TObject* Sender, int Index, vcl::TBitmap& Image, bool& Cancel);
  void Timer1Timer(vcl::TObject* Sender);
  void Twain1SourceSetupFileXfer(vcl::TObject* Sender, int Index);
  void Twain1SourceFileTransfer(vcl::TObject* Sender, int Index, const std::string& Filename,
                                twain::TTwainFormat Format, bool& Cancel);
  void CheckBox2Click(vcl::TObject* Sender);
  void CheckBox1Click(vcl::TObject* Sender);
  void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
  void Edit1Change(vcl::TObject* Sender);
  void Timer2Timer(vcl::TObject* Sender);
  void ToolButton4Click(vcl::TObject* Sender);
  void Twain1AcquireError(vcl::TObject* Sender, int Index, std::uint16_t ErrorCode,
                          std::uint16_t Additional);
  void FormShow(vcl::TObject* Sender);

  // The application's message watch (installed by FormCreate).
  void AppMessageHook(vcl::TMsg& Msg, bool& Handled);

  // Scan set-up: reopens and configures the selected source, then enables it.
  void StartScan(const std::string& AreaText, const std::string& ModeText, long double Resolution);

 private:
  // Attaches every control's and component's events to the handlers above.
  void WireEvents();
};

// Module-level references and values of the main window's module.
extern TForm1* Form1;
extern std::uint32_t RestoreMessageId;
extern std::unique_ptr<registry::TRegistry> SettingsRegistry;  // made by start-up, ended by close
extern netth::net* NetThread;          // frees itself once terminated and ended
extern std::string TransferExtension;  // ".bmp" or ".jpg": the latest file-transfer set-up
extern std::uint8_t TransferFormat;    // 2 (BMP) or 4 (JFIF)

// Ticks or unticks a check box without running its click handler.
void SetCheckedSilently(vcl::TCheckBox& Box, bool Value);
