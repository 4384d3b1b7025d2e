// Start-up and shut-down of the main window. Main thread.
#include "station/window/scanserver_startup.h"

#include <memory>
#include <string>

#include "network/netth.h"
#include "platform/registry/registry.h"
#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/widgets/forms.h"
#include "platform/win/environment.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_probe.h"
#include "station/window/scanserver.h"
#include "station/window/scanserver_settings.h"

std::unique_ptr<registry::TRegistry> SettingsRegistry;
netth::net* NetThread = nullptr;
netth::NetPorts scanserver::NetServicePorts;

namespace {

constexpr unsigned kListenerShutdownMs = 3000;  // the service thread looks every 100 ms

// The product names of the listed sources are compared byte for byte; the last match wins.
int FindSavedSource(twain::TwainComponent& twain, const std::string& savedName) {
  int selected = -1;
  const int count = twain.SourceCount();
  for (int i = 0; i < count; ++i) {
    twain::TTwainSource* source = twain.GetSource(i);
    if (source && source->GetIdentityText(3) == savedName) selected = i;
  }
  return selected;
}

// One value of a settings key opened for reading; `found` says whether the key opened.
std::string ReadSetting(const char* key, const char* value, bool& found) {
  SettingsRegistry->SetRootKey(registry::HKEY_LOCAL_MACHINE);
  found = SettingsRegistry->OpenKey(key, false);
  if (!found) return {};
  std::string text = SettingsRegistry->ReadString(value);
  SettingsRegistry->CloseKey();
  return text;
}

}  // namespace

void SetCheckedSilently(vcl::TCheckBox& Box, bool Value) {
  vcl::TNotifyEvent kept = std::move(Box.OnClick);
  Box.OnClick = nullptr;
  struct Restore {
    vcl::TCheckBox& box;
    vcl::TNotifyEvent& handler;
    ~Restore() { box.OnClick = std::move(handler); }
  } restore{Box, kept};
  Box.SetChecked(Value);
}

void TForm1::FormCreate(vcl::TObject* Sender) {
  vcl::Application->OnMessage = [this](vcl::TMsg& Msg, bool& Handled) {
    AppMessageHook(Msg, Handled);
  };
  SetWindowState(vcl::TWindowState::wsMinimized);
  NetThread = netth::net::Create(scanserver::NetServicePorts);
  SettingsRegistry = std::make_unique<registry::TRegistry>();

  bool found = false;
  const std::string savedScanner =
      ReadSetting(scanserver::SettingsKey, scanserver::ScannerValue, found);
  // Setting the box runs Edit1Change when the text differs: it refreshes the copy and stores
  // the text again.
  const std::string description =
      ReadSetting(scanserver::SettingsKey, scanserver::DescriptionValue, found);
  if (found) Edit1->SetText(description);

  Twain1->SetLibraryLoaded(true);
  Twain1->SetSourceManagerLoaded(true);
  if (!Twain1->LibraryLoaded()) vcl::ShowMessage("TWAIN is not installed!");
  if (Twain1->SourceCount() == 0) vcl::ShowMessage("No TWAIN source!");

  scanserver::SelectedSource = FindSavedSource(*Twain1, savedScanner);
  StatusBar1->Panels()[1].SetText("");
  twain::TTwainSource* selected = Twain1->GetSource(scanserver::SelectedSource);
  StatusBar1->Panels()[0].SetText(selected ? selected->GetIdentityText(3) : "Select a scanner!!");
  scanserver::LoadSourceParameters(*Twain1);
  scanserver::CloseScanJob();

  if (ReadSetting(scanserver::SettingsKey, scanserver::AutoStartValue, found) == "1") {
    SetCheckedSilently(*CheckBox1, true);
    if (scanserver::SelectedSource != -1) ToolButton3Click(this);
  }
  if (ReadSetting(scanserver::RunKey, scanserver::RunValue, found) ==
      scanserver::StartupEntryText())
    SetCheckedSilently(*CheckBox2, true);

  if (!scanserver::ServerRunning.load()) SetWindowState(vcl::TWindowState::wsNormal);
}

void TForm1::FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action) {
  if (scanserver::ServerRunning.load()) {
    ToolButton3Click(this);
    // Time for the service thread to see the flag and close its listeners.
    win::Sleep(kListenerShutdownMs);
  }
  const std::string imageFile = scanserver::ReadImageFilePath();
  if (!imageFile.empty()) vcl::DeleteFile(imageFile);
  scanserver::ReleaseImageBytes();
  SettingsRegistry.reset();
  if (NetThread) {
    NetThread->Terminate();  // the thread frees itself; no wait
    NetThread = nullptr;
  }
}
