// End-to-end tests: the real program as a child process, its standard output and error read
// line by line. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills a child still running and joins the readers
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv[0]` with exactly the environment given (no inheritance) in `workDir`.
  // Empty on success, else the reason.
  std::string Start(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const std::string& workDir);

  // Waits until a line of standard output (or error) contains `text`; true when one does.
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout);
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout);

  std::vector<std::string> StdoutLines() const;
  std::vector<std::string> StderrLines() const;
  std::string Transcript() const;  // both, for failure messages

  void Signal(int sig);
  // The exit code, or 128 + signal number; nullopt when the child did not end in time.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  bool Running() const { return pid_ > 0 && !exited_; }
  pid_t Pid() const { return pid_; }

 private:
  struct Stream {
    int fd = -1;
    std::vector<std::string> lines;
    std::string partial;
    std::thread reader;
  };
  void ReadLoop(Stream& s);
  bool WaitFor(const Stream& s, const std::string& text, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  Stream out_, err_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const std::string& prefix = "quorvix-test");
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string Sub(const std::string& name) const;  // made when missing
  // Writes a file of these bytes in the folder and gives its path.
  std::string Put(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

}  // namespace testsupport
