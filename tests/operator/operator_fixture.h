// A main window made the way the program makes it (creation runs FormCreate), over a private
// hives folder and a private folder of virtual sources. Message boxes are recorded; the
// service thread listens on free ports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "station/window/scanserver.h"
#include "tests/support/core_state.h"
#include "tests/support/registry_hives.h"
#include "tests/support/twain_sources.h"
#include "tests/support/window_app.h"

namespace operator_test {

inline constexpr const char* kAppKey = "\\SOFTWARE\\Brennick\\QuorvixServer";
inline constexpr const char* kRunKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Lines of a REGEDIT4 text: the program's key with `appValues` and, when given, the Run key
// with `runValues` (each a whole value line such as "\"Scanner\"=\"A\"").
std::string HiveText(const std::vector<std::string>& appValues,
                     const std::vector<std::string>& runValues = {});
// A REG_SZ value line with the quoting of the hive text.
std::string Sz(const std::string& name, const std::string& value);

// The start-up entry of the running program: its path in double quotes.
std::string QuotedProgramPath();

class OperatorTest : public testsupport::WindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void WriteSettings(const std::string& hiveText) {
    hives.WriteHive("HKEY_LOCAL_MACHINE", hiveText);
  }
  // A virtual source that probes and scans, in file-name order.
  void AddSource(const std::string& file, const std::string& productName);

  // Makes the window as the program does; FormCreate runs.
  TForm1& Create();
  // What close does (the close box), then the window goes.
  void CloseWindow();

  // A value as stored now, read with a fresh registry object; nullopt when missing.
  std::optional<registry::RegValue> Stored(const char* key, const char* name) const;
  std::optional<std::string> StoredText(const char* key, const char* name) const;

  // The activity log's messages after the start-up's empty line, without date and time.
  std::vector<std::string> LogMessages() const;
  std::vector<std::string> BoxTexts() const { return boxes.texts(); }
  std::string Panel(int index) const;

  testsupport::ScopedScanState state;
  testsupport::ScopedRegional regional;
  testsupport::ScopedHivesDir hives;
  testsupport::TwainSourceFolder sources;
  testsupport::MessageBoxCapture boxes;
};

}  // namespace operator_test
