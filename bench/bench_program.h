// The real program for the benchmarks: started in a network namespace of the benchmark's own
// on the real ports, with its own settings, session, scanner and image folders, and driven by
// the clients' own sequence of requests. Needs root.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/support/e2e_process.h"

namespace bench {

constexpr std::uint16_t kCommandPort = 395;

// The program beside the running benchmark (the same build folder).
std::string ProgramBesideThisOne();

// Moves the benchmark into a network namespace of its own: call first, before any thread.
// Empty on success, else the reason (also when not running as root).
std::string EnterOwnNetwork();

class Program {
 public:
  // Starts `program` with the one virtual source `source` (its files, such as a glass, are
  // written into SourceFolder() before), auto-start on, and waits until it serves. Empty on
  // success, else the reason with what the program printed. `hive`: the settings file's text
  // instead of the source's name, the description "Bench" and auto-start.
  std::string Start(const std::string& program, const nlohmann::json& source,
                    const std::string& hive = {});
  std::string SourceFolder() const { return folder_.Sub("sources"); }
  std::string ImageFolder() const { return folder_.Sub("tmp"); }  // where sctmp.jpg goes
  pid_t Pid() const { return process_.Pid(); }
  const testsupport::ChildProcess& Process() const { return process_; }
  void Stop();  // the window's close, as SIGTERM gives it

 private:
  testsupport::ScopedTempDir folder_{"quorvix-bench"};
  testsupport::ChildProcess process_;
};

// One request line on a new connection and the reply, read to the server's close; nothing
// when the connection failed or the reply did not end within 10 s.
std::optional<std::string> Exchange(std::uint16_t port, const std::string& line);

// STARTSCAN with these fields; the scan id, or nothing when it was not accepted.
std::optional<std::string> StartScan(const std::string& fields);
// GETIMAGE with the id every 20 ms until TRANS; false on any other answer or after `limit`.
bool WaitForImage(const std::string& id, std::chrono::milliseconds limit);

// A line of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when missing.
long StatusKb(pid_t pid, const std::string& field);
// Starts counting the peak resident size (VmHWM) afresh.
void ResetPeak(pid_t pid);

}  // namespace bench
