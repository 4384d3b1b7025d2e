// The start/stop step: the operator's switch of the server, also used by the auto-start at
// start-up and by the window's close. Main thread. The network service thread follows
// ServerRunning by itself.
#include <string>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/widgets/forms.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_log.h"
#include "station/window/scanserver.h"

namespace {

constexpr int kRunningImage = 1;
constexpr int kStoppedImage = 2;

// The product name of the selected source; empty when the index names no source of the list
// (the list may have changed since the source was chosen).
std::string SelectedProductName(twain::TwainComponent& twain) {
  twain::TTwainSource* source = twain.GetSource(scanserver::SelectedSource);
  return source ? source->GetIdentityText(3) : std::string();
}

}  // namespace

void TForm1::ToolButton3Click(vcl::TObject* Sender) {
  if (!scanserver::ServerRunning.load()) {
    if (Edit1->Text().empty()) {
      vcl::ShowMessage("Please enter the Server description!!");
      return;
    }
    if (scanserver::SelectedSource < 0) {
      vcl::ShowMessage("Select a scanner!!");
      return;
    }
    scanserver::ServerRunning.store(true);
    scanserver::AddLogLine("Server started");
    ToolButton3->SetImageIndex(kRunningImage);
    ToolButton1->SetEnabled(false);
    TrayIcon1->SetHint("Quorvix Server - Started - " + SelectedProductName(*Twain1));
    return;
  }
  scanserver::ServerRunning.store(false);
  scanserver::AddLogLine("Server stopped");
  ToolButton3->SetImageIndex(kStoppedImage);
  ToolButton1->SetEnabled(true);
  TrayIcon1->SetHint("Quorvix Server - Stopped");
  scanserver::CloseScanJob();
}
