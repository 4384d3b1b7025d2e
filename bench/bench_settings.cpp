// Large settings files: how long reading the settings takes, and how soon the real program
// serves, with one key of N values in HKEY_LOCAL_MACHINE.
//
//   bench_settings [program, default the QuorvixServer beside it] [limit seconds, default 30]
//                  [N ..., default 1000 16000 400000]
//
// Reading runs in a child process of its own each time, cut at the limit. The program part
// needs root: the program runs in a network namespace of the benchmark's own on the real
// ports, with its own settings, session and scanner folders, and has 20 s to serve; without
// root it is left out.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_program.h"
#include "platform/registry/registry.h"
#include "tests/support/twain_sources.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kAppKey = "\\SOFTWARE\\Brennick\\QuorvixServer";
constexpr const char* kRunKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The program's key with its three settings and n more values, as one operator's tool might
// leave it.
std::string HiveText(int n) {
  std::string text =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick\\QuorvixServer]\r\n"
      "\"Scanner\"=\"Bench Flatbed\"\r\n\"Description\"=\"Bench\"\r\n\"AutoStart\"=\"1\"\r\n";
  const std::string filler(80, 'x');
  for (int i = 0; i < n; ++i)
    text += "\"Entry" + std::to_string(i) + "\"=\"" + filler + std::to_string(i) + "\"\r\n";
  return text + "\r\n";
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What start-up reads: the program's key and its settings, then the start-up entry.
void ReadLikeStartUp() {
  registry::TRegistry reg;
  reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
  if (reg.OpenKey(kAppKey, false)) {
    reg.ReadString("Scanner");
    reg.ReadString("Description");
    reg.ReadString("AutoStart");
    reg.CloseKey();
  }
  if (reg.OpenKey(kRunKey, false)) reg.ReadString("QuorvixServer");
}

// Runs `work` in a child process; its time in ms, or nullopt when it did not end by the limit.
template <typename Work>
std::optional<double> TimedInChild(double limitSeconds, Work work) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto start = Clock::now();
    work();
    const double ms = Ms(Clock::now() - start);
    if (::write(pipeFds[1], &ms, sizeof ms) != sizeof ms) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  const auto deadline = Clock::now() + std::chrono::duration<double>(limitSeconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(pipeFds[0]);
      return std::nullopt;
    }
    std::this_thread::sleep_for(1ms);
  }
  double ms = 0;
  const bool got = ::read(pipeFds[0], &ms, sizeof ms) == sizeof ms;
  ::close(pipeFds[0]);
  return got ? std::optional<double>(ms) : std::nullopt;
}

void PrintFigure(const char* what, int n, std::optional<double> ms, double limit) {
  if (ms)
    std::printf("%-34s %7d values: %9.1f ms\n", what, n, *ms);
  else
    std::printf("%-34s %7d values: not done within %.0f s\n", what, n, limit);
}

// The real program with the hive: the time from its start until it is serving (its log says
// so and the command port takes connections) and until a GETPAR is answered.
void ProgramStart(const std::string& path, int n) {
  bench::Program program;
  const auto start = Clock::now();
  const std::string error =
      program.Start(path, testsupport::BasicSource("Bench Flatbed"), HiveText(n));
  const double started = Ms(Clock::now() - start);
  std::optional<std::string> reply =
      error.empty() ? bench::Exchange(bench::kCommandPort, "GETPAR") : std::nullopt;
  const double answered = Ms(Clock::now() - start);
  constexpr double kLimit = 20;  // how long the program is given to serve
  PrintFigure("program: serving", n, error.empty() ? std::optional(started) : std::nullopt, kLimit);
  const bool ok = reply && reply->rfind("OK;Bench (Bench Flatbed);", 0) == 0;
  PrintFigure("program: first GETPAR answered", n, ok ? std::optional(answered) : std::nullopt,
              kLimit);
  program.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string program =
      argc > 1 ? std::filesystem::absolute(argv[1]).string() : bench::ProgramBesideThisOne();
  const double limit = argc > 2 ? std::atof(argv[2]) : 30.0;
  std::vector<int> counts;
  for (int i = 3; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 16000, 400000};

  for (int n : counts) {
    testsupport::ScopedTempDir root("quorvix-bench");
    const std::string hives = root.Sub("hives");
    WriteFile(hives + "/HKEY_LOCAL_MACHINE.reg", HiveText(n));
    ::setenv("REGISTRY_HIVES_DIR", hives.c_str(), 1);
    const auto bytes = std::filesystem::file_size(hives + "/HKEY_LOCAL_MACHINE.reg");
    std::printf("hive of one key with %d values more: %.1f MB\n", n, bytes / 1e6);
    PrintFigure("first key opened and a value read", n,
                TimedInChild(limit,
                             [] {
                               registry::TRegistry reg;
                               reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
                               if (reg.OpenKey(kAppKey, false)) reg.ReadString("Scanner");
                             }),
                limit);
    PrintFigure("settings read as start-up reads", n, TimedInChild(limit, ReadLikeStartUp), limit);
    PrintFigure("start-up reads, then one save", n,
                TimedInChild(limit,
                             [] {
                               ReadLikeStartUp();
                               registry::TRegistry reg;
                               reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
                               if (reg.OpenKey(kAppKey, true))
                                 reg.WriteString("Description", "Bench");
                             }),
                limit);
  }

  if (std::string e = bench::EnterOwnNetwork(); !e.empty()) {
    std::printf("program start left out: %s\n", e.c_str());
    return 0;
  }
  for (int n : counts) ProgramStart(program, n);
  return 0;
}
