/*
 * Runs a program as a child process and collects its output for tests to wait on. Start forks and
 * executes it with standard output and error on two pipes; one reader thread per pipe splits the
 * bytes into lines under mutex_ and signals changed_. The text waits sleep on that condition, and
 * the getters and Transcript copy the same buffers under the same lock. WaitForExit reaps the
 * child and records its status, which Running, Signal and the destructor consult. A second class
 * owns a temporary folder.
 */
#include "tests/support/e2e_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace testsupport {

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// The order matters: killing and reaping the child lets go of its write ends, so the readers can
// reach end of file and be joined. The descriptors are closed last because a reader uses its fd
// until it ends.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exited_) {
    ::kill(-pid_, SIGKILL);  // the child leads its own group: take its helpers along
    ::kill(pid_, SIGKILL);
    WaitForExit(std::chrono::seconds(10));
  }
  for (Stream* s : {&out_, &err_}) {
    if (s->reader.joinable()) s->reader.join();
    if (s->fd >= 0) ::close(s->fd);
  }
}

std::string ChildProcess::Start(const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& env,
                                const std::string& workDir) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the executed program. The copies dup2 makes
  // at 1 and 2 do not carry the flag, so they stay open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return Errno("pipe");
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return Errno("pipe");
  }
  // Everything the child needs is made before fork: only async-signal-safe calls after it.
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  // These arrays point into envText and argText, so each text vector is filled completely before
  // the first data() is taken; growing it later could move the strings.
  std::vector<char*> envp, args;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = argv;
  for (std::string& a : argText) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return Errno("fork");
  if (pid == 0) {
    ::setpgid(0, 0);
    int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // The parent's Start cannot return a failure from here on. It shows as the exit code instead:
    // 126 when the folder cannot be entered, 127 when execve fails.
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent's write ends are closed by now. If one stayed open, read would never report end of
  // file and the reader threads would not finish.
  pid_ = pid;
  out_.fd = outPipe[0];
  err_.fd = errPipe[0];
  out_.reader = std::thread([this] { ReadLoop(out_); });
  err_.reader = std::thread([this] { ReadLoop(err_); });
  return {};
}

void ChildProcess::ReadLoop(Stream& s) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(s.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Taken only after read returns, so a silent child does not block the getters.
    std::lock_guard<std::mutex> lock(mutex_);
    if (n <= 0) {
      // Output that ends without a newline still becomes a line.
      if (!s.partial.empty()) s.lines.push_back(std::move(s.partial));
      s.partial.clear();
      changed_.notify_all();
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        // The carriage return is dropped even when it came in an earlier read, as it waits in
        // partial: "ok\r" and then "\n" give "ok".
        if (!s.partial.empty() && s.partial.back() == '\r') s.partial.pop_back();
        s.lines.push_back(std::move(s.partial));
        s.partial.clear();
      } else {
        s.partial.push_back(buffer[i]);
      }
    }
    changed_.notify_all();
  }
}

bool ChildProcess::WaitFor(const Stream& s, const std::string& text,
                           std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping and scans from the first line, so text that came
  // earlier counts, and one occurrence satisfies repeated waits. Unfinished text in partial is not
  // searched.
  return changed_.wait_for(lock, timeout, [&] {
    for (const std::string& line : s.lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  });
}

bool ChildProcess::WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor(out_, text, timeout);
}

bool ChildProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor(err_, text, timeout);
}

std::vector<std::string> ChildProcess::StdoutLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.lines;
}

std::vector<std::string> ChildProcess::StderrLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_.lines;
}

std::string ChildProcess::Transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = "--- stdout\n";
  for (const std::string& l : out_.lines) text += l + "\n";
  if (!out_.partial.empty()) text += out_.partial + "\n";
  text += "--- stderr\n";
  for (const std::string& l : err_.lines) text += l + "\n";
  if (!err_.partial.empty()) text += err_.partial + "\n";
  return text;
}

void ChildProcess::Signal(int sig) {
  // Once the child is reaped, its pid may belong to another process, so nothing is sent then.
  if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

// Polls every 20 ms, and checks at least once even with a zero timeout. waitpid hands out the
// status a single time, so it is kept and later calls give the same answer at once. A child ended
// by SIGKILL (9) yields 137.
std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      status_ = status;
      break;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return std::nullopt;
}

ScopedTempDir::ScopedTempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy. On failure
  // path_ stays empty and the destructor removes nothing.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string ScopedTempDir::Put(const std::string& name, const std::string& bytes) const {
  const std::string p = path_ + "/" + name;
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // caller gets the path.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::string ScopedTempDir::Sub(const std::string& name) const {
  std::string p = path_ + "/" + name;
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  return p;
}

}  // namespace testsupport
