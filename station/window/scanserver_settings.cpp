// The settings handlers of the main window: each change of the description box and of the two
// option boxes is stored at once. Main thread.
#include "station/window/scanserver_settings.h"

#include <mutex>

#include "platform/registry/registry.h"
#include "platform/vcl/core/sysutils.h"
#include "station/core/scanjob.h"
#include "station/window/scanserver.h"

namespace scanserver {

std::string StartupEntryText() { return "\"" + vcl::ParamStr0() + "\""; }

}  // namespace scanserver

namespace {

// Opens a settings key for writing; false (and nothing to do) when it cannot be opened, or
// when start-up ended before the registry object was made.
bool OpenForWriting(const char* key) {
  if (!SettingsRegistry) return false;
  SettingsRegistry->SetRootKey(registry::HKEY_LOCAL_MACHINE);
  return SettingsRegistry->OpenKey(key, true);
}

}  // namespace

void TForm1::Edit1Change(vcl::TObject* Sender) {
  const std::string text = Edit1->Text();
  {
    // Connection threads read the copy for their replies.
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::ServerDescription = text;
  }
  if (!OpenForWriting(scanserver::SettingsKey)) return;
  SettingsRegistry->WriteString(scanserver::DescriptionValue, text);
  SettingsRegistry->CloseKey();
}

void TForm1::CheckBox1Click(vcl::TObject* Sender) {
  if (!OpenForWriting(scanserver::SettingsKey)) return;
  SettingsRegistry->WriteString(scanserver::AutoStartValue, CheckBox1->Checked() ? "1" : "0");
  SettingsRegistry->CloseKey();
}

void TForm1::CheckBox2Click(vcl::TObject* Sender) {
  if (!OpenForWriting(scanserver::RunKey)) return;
  if (CheckBox2->Checked())
    SettingsRegistry->WriteString(scanserver::RunValue, scanserver::StartupEntryText());
  else
    SettingsRegistry->DeleteValue(scanserver::RunValue);
  SettingsRegistry->CloseKey();
}
