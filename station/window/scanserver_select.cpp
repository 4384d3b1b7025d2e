// Source selection: the operator picks the shared source in the source manager's dialog.
// Main thread, like every TWAIN call; the button is enabled only while the server is stopped.
#include <mutex>
#include <string>

#include "platform/registry/registry.h"
#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/widgets/forms.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_log.h"
#include "station/core/scanserver_probe.h"
#include "station/window/scanserver.h"
#include "station/window/scanserver_settings.h"

void TForm1::ToolButton1Click(vcl::TObject* Sender) {
  vcl::TStatusPanel& panel = StatusBar1->Panels()[0];
  if (!Twain1->LoadLibrary()) {
    panel.SetText("TWAIN is not installed!");
    return;
  }
  // A fresh list of sources, so that one installed since the last enumeration can be chosen.
  Twain1->UnloadSourceManager();
  Twain1->LoadSourceManager();
  const int index = Twain1->SelectSource();
  twain::TTwainSource* source = index == -1 ? nullptr : Twain1->GetSource(index);
  if (!source) {
    panel.SetText("Select a scanner!!");
    return;
  }
  const std::string name = source->GetIdentityText(3);
  panel.SetText(name);
  // On the main thread already: the line goes to the log at once, not through the queue.
  scanserver::AppendLogLine(vcl::DateTimeToStr(vcl::Now()) + " Source: " + name);
  scanserver::SelectedSource = index;
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::SourceProductName = name;
  }
  if (SettingsRegistry) {
    SettingsRegistry->SetRootKey(registry::HKEY_LOCAL_MACHINE);
    if (SettingsRegistry->OpenKey(scanserver::SettingsKey, true)) {
      SettingsRegistry->WriteString(scanserver::ScannerValue, name);
      SettingsRegistry->CloseKey();
    }
  }
  scanserver::LoadSourceParameters(*Twain1);
}
