/*
 * Builds the main window for the operator tests, from stored settings and virtual sources to the
 * state that a test reads back. A test first writes its hive text and sources, then calls Create,
 * because the window reads them while it is made. SetUp changes settings shared by the whole
 * process, such as the service ports, the exception handler and the log output, and TearDown puts
 * them back. CloseWindow takes the normal way out; TearDown ends the service thread itself when a
 * test leaves the window open.
 */
#include "tests/operator/operator_fixture.h"

#include "network/netth.h"
#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/sysutils.h"
#include "station/core/scanserver_log.h"
#include "station/window/scanserver_startup.h"

namespace operator_test {

std::string Sz(const std::string& name, const std::string& value) {
  auto quote = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      // Backslashes and quotes get a backslash in front, as hive text requires: C:\a is written as
      // C:\\a.
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  return quote(name) + "=" + quote(value);
}

std::string HiveText(const std::vector<std::string>& appValues,
                     const std::vector<std::string>& runValues) {
  std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick\\QuorvixServer]\r\n";
  for (const std::string& v : appValues) text += v + "\r\n";
  text += "\r\n";
  // Without run values the Run key is left out altogether, so a test can start with that key
  // missing and not just empty.
  if (!runValues.empty()) {
    text += "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n";
    for (const std::string& v : runValues) text += v + "\r\n";
    text += "\r\n";
  }
  return text;
}

std::string QuotedProgramPath() { return "\"" + vcl::ParamStr0() + "\""; }

void OperatorTest::SetUp() {
  WindowTest::SetUp();
  netth::NetPorts free;  // tests never take the real ports
  // Port 0 lets the system pick a free port. This must be set before Create, which starts the
  // service.
  free.Command = 0;
  free.Discovery = 0;
  free.Reply = 0;
  scanserver::NetServicePorts = free;
  vcl::SetApplicationTitle("QuorvixServer v1.0");
  // Errors that reach the application become message boxes, which the fixture records, so a test
  // can check their text.
  vcl::SetExceptionHandler(
      [](const std::string& message) { vcl::Application->ShowException(message); });
  scanserver::SetLogToStdout(false);
}

void OperatorTest::TearDown() {
  // A normal close leaves NetThread null, so this branch is skipped after CloseWindow.
  if (Form1 != nullptr && NetThread != nullptr) {
    // A test that did not close: end what close would end, without its pause.
    scanserver::ServerRunning.store(false);
    NetThread->Terminate();
    NetThread = nullptr;
  }
  SettingsRegistry.reset();
  WindowTest::TearDown();
  vcl::SetExceptionHandler(nullptr);
  scanserver::SetLogToStdout(true);
  scanserver::NetServicePorts = netth::NetPorts{};
}

void OperatorTest::AddSource(const std::string& file, const std::string& productName) {
  sources.WriteSource(file, testsupport::BasicSource(productName));
}

TForm1& OperatorTest::Create() {
  vcl::Application->CreateForm(Form1);
  return *Form1;
}

void OperatorTest::CloseWindow() {
  // Only a starting value for the reference parameter; what FormClose makes of it is not used
  // here.
  vcl::TCloseAction action = vcl::TCloseAction::caHide;
  Form1->FormClose(Form1, action);
  vcl::Application->DestroyForms();
}

std::optional<registry::RegValue> OperatorTest::Stored(const char* key, const char* name) const {
  registry::TRegistry reg(registry::KEY_READ);
  reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
  // The false keeps OpenKey from creating a missing key, so looking at a value does not change the
  // hive under test.
  if (!reg.OpenKey(key, false)) return std::nullopt;
  return reg.ReadValue(name);
}

std::optional<std::string> OperatorTest::StoredText(const char* key, const char* name) const {
  std::optional<registry::RegValue> v = Stored(key, name);
  if (!v) return std::nullopt;
  // The text ends at the first zero byte of the data. If there is none, find returns npos and the
  // whole data is kept.
  return v->Data.substr(0, v->Data.find('\0'));
}

std::vector<std::string> OperatorTest::LogMessages() const {
  std::vector<std::string> out;
  if (Form1 == nullptr) return out;
  const vcl::TMemoLines& lines = Form1->Memo1->Lines();
  for (int i = 1; i < lines.Count(); ++i) {
    // "dd/mm/yyyy hh:mm:ss message", or "dd/mm/yyyy message" at midnight.
    std::string line = lines[i];
    // Date, blank, time and blank take 10 + 1 + 8 + 1 = 20 characters, with colons at 13 and 16;
    // without a time the message starts at 11. The size is tested first so that the colon checks
    // stay inside the line.
    std::size_t start = line.size() >= 20 && line[13] == ':' && line[16] == ':' ? 20 : 11;
    // substr throws when the start is past the end, so a line shorter than its prefix gives an
    // empty message instead.
    out.push_back(line.substr(std::min(start, line.size())));
  }
  return out;
}

std::string OperatorTest::Panel(int index) const {
  return Form1->StatusBar1->Panels()[index].Text();
}

}  // namespace operator_test
