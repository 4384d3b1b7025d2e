#include "bench/bench_program.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/e2e_netns.h"
#include "tests/support/net_sockets.h"

namespace bench {

using namespace std::chrono_literals;

std::string ProgramBesideThisOne() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "QuorvixServer").string();
}

std::string EnterOwnNetwork() {
  if (!testsupport::RunningAsRoot())
    return "needs root (a network namespace of its own, ports 395/396)";
  return testsupport::EnterPrivateNetworkNamespace();
}

std::string Program::Start(const std::string& program, const nlohmann::json& source,
                           const std::string& hive) {
  const std::string hives = folder_.Sub("hives");
  std::ofstream settings(hives + "/HKEY_LOCAL_MACHINE.reg", std::ios::binary);
  if (!hive.empty())
    settings << hive;
  else
    settings << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick\\QuorvixServer]\r\n"
                "\"Scanner\"=\""
             << source["identity"]["productName"].get<std::string>()
             << "\"\r\n\"Description\"=\"Bench\"\r\n\"AutoStart\"=\"1\"\r\n\r\n";
  settings.close();
  std::ofstream(SourceFolder() + "/source.json") << source.dump();
  const char* path = std::getenv("PATH");
  std::string error = process_.Start({program},
                                     {{"PATH", path ? path : "/usr/bin:/bin"},
                                      {"HOME", folder_.Sub("home")},
                                      {"LC_ALL", "C"},
                                      {"QT_QPA_PLATFORM", "offscreen"},
                                      {"REGISTRY_HIVES_DIR", hives},
                                      {"XDG_RUNTIME_DIR", folder_.Sub("runtime")},
                                      {"TEMP", ImageFolder()},
                                      {"TWAIN_SOURCES_DIR", SourceFolder()}},
                                     folder_.Path());
  if (error.empty() && !process_.WaitForStdout("Server started", 20s))
    error = "no \"Server started\"";
  if (error.empty() && !nettest::WaitFor([] { return nettest::CanConnect(kCommandPort); }))
    error = "nothing listens on the command port";
  return error.empty() ? error : error + "\n" + process_.Transcript();
}

void Program::Stop() {
  if (!process_.Running()) return;
  process_.Signal(SIGTERM);
  process_.WaitForExit(30s);
}

std::optional<std::string> Exchange(std::uint16_t port, const std::string& line) {
  nettest::TcpClient c(port);
  if (!c.connected()) return std::nullopt;
  c.Send(line + "\r\n");
  nettest::TcpClient::Received r = c.ReadAll(10s);
  c.Reset();  // no TIME_WAIT left behind, so a long run does not run out of ports
  if (!r.closed) return std::nullopt;
  return r.bytes;
}

std::optional<std::string> StartScan(const std::string& fields) {
  std::optional<std::string> opened = Exchange(kCommandPort, "STARTSCAN;" + fields);
  if (!opened || opened->rfind("OK;", 0) != 0 || opened->size() < 5) return std::nullopt;
  return opened->substr(3, opened->size() - 5);
}

bool WaitForImage(const std::string& id, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::optional<std::string> answer = Exchange(kCommandPort, "GETIMAGE;" + id);
    if (answer && *answer == "TRANS\r\n") return true;
    if (!answer || *answer != "WAIT\r\n") return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

}  // namespace bench
