/*
 * Builds the private surroundings of an end-to-end test and talks to the program running in them.
 * SetUp must come first: it enters the network namespace and fills the folder paths that
 * ProgramEnvironment hands to the program. A test then writes its settings and scanner
 * descriptions into those folders, calls StartServer, and uses Request and Discover over loopback.
 * The ports are fixed, so the namespace is what keeps them apart from the machine's own.
 */
#include "tests/e2e/e2e_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/ci_skip.h"

namespace e2e {

std::string BuildDir() {
  const char* dir = std::getenv("QUORVIX_BUILD_DIR");
  return dir ? dir : "build";
}

std::string SourceDir() {
  const char* dir = std::getenv("QUORVIX_SOURCE_DIR");
  return dir ? dir : ".";
}

// Names and values go in unescaped, so they must hold no quote or backslash. {"AutoStart", "1"}
// becomes "AutoStart"="1" and CR LF.
std::string SettingsHive(const std::map<std::string, std::string>& values) {
  std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick\\QuorvixServer]\r\n";
  for (const auto& [name, value] : values) text += "\"" + name + "\"=\"" + value + "\"\r\n";
  return text + "\r\n";
}

void EndToEnd::SetUp() {
  if (!testsupport::RunningAsRoot())
    QUORVIX_SKIP_UNLESS_CI(
        "needs root: the program runs in a network namespace of the test's own, "
        "on the real ports 395 and 396");
  ASSERT_TRUE(std::filesystem::exists(BuildDir() + "/QuorvixServer"))
      << "the program is not built: " << BuildDir() << "/QuorvixServer";
  std::string error = testsupport::EnterPrivateNetworkNamespace();
  if (!error.empty()) QUORVIX_SKIP_UNLESS_CI("cannot make a network namespace here: " << error);
  ASSERT_FALSE(root_.Path().empty());
  hives_ = root_.Sub("hives");
  runtime_ = root_.Sub("runtime");
  ::chmod(runtime_.c_str(), 0700);
  temp_ = root_.Sub("tmp");
  sources_ = root_.Sub("sources");
  home_ = root_.Sub("home");
}

std::map<std::string, std::string> EndToEnd::ProgramEnvironment() const {
  const char* path = std::getenv("PATH");
  return {
      {"PATH", path ? path : "/usr/bin:/bin"},
      {"HOME", home_},
      {"LC_ALL", "C"},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"REGISTRY_HIVES_DIR", hives_},
      {"XDG_RUNTIME_DIR", runtime_},
      {"TEMP", temp_},
      {"TMP", temp_},
      {"TMPDIR", temp_},
      {"TWAIN_SOURCES_DIR", sources_},
  };
}

void EndToEnd::StartServer(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env = ProgramEnvironment();
  for (const auto& [k, v] : extra) env[k] = v;
  std::string error = server_.Start({BuildDir() + "/QuorvixServer"}, env, root_.Path());
  // A fatal assertion leaves just this method; the calling test runs on and meets the failure at
  // its next wait.
  ASSERT_TRUE(error.empty()) << error;
}

std::optional<std::string> EndToEnd::Request(const std::string& line) {
  return testsupport::TcpExchange("127.0.0.1", 395, line + "\r\n", 10s);
}

std::optional<std::string> EndToEnd::Discover() {
  // The length is explicit because the datagram begins with a zero byte.
  return testsupport::UdpExchange("127.0.0.1", 395, 396, std::string("\x00\x10\x70\x60", 4), 2s);
}

}  // namespace e2e
