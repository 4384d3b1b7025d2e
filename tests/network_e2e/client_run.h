// Runs the built quorvix-client with arguments; bounded by the coreutils timeout.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace nete2e {

// Builds a quoted shell command for the client, runs it under a time limit and collects its exit
// code, standard output and standard error. Output comes through a pipe and errors through a
// temporary file, so the two stay apart.
struct ClientResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A single quote cannot be escaped inside single quotes, so it closes, adds \' and reopens: a'b
// becomes 'a'\''b'.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Test programs are built into the build folder, beside the client; ctest may not pass
// QUORVIX_BUILD_DIR through.
inline std::string BuildDir() {
  const char* d = std::getenv("QUORVIX_BUILD_DIR");
  if (d != nullptr && *d != '\0') return d;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

inline std::string ClientPath() { return BuildDir() + "/quorvix-client"; }

// A file that is missing or cannot be opened reads as an empty string.
inline std::string ReadFile(const std::string& path) {
  std::string data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    std::fclose(f);
  }
  return data;
}

inline ClientResult RunClient(const std::vector<std::string>& args, int limitSeconds = 60) {
  // Named by process id, so parallel test programs do not collide, but runs within one process
  // must follow one another.
  std::string errPath = "/tmp/quorvix_client_err_" + std::to_string(::getpid()) + ".txt";
  std::string cmd = "timeout " + std::to_string(limitSeconds) + " " + Quote(ClientPath());
  for (const auto& a : args) cmd += " " + Quote(a);
  cmd += " 2>" + Quote(errPath);
  ClientResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  int status = ::pclose(p);
  // A client stopped by the limit shows up as 124, the exit code of timeout; -1 means that no
  // normal exit was seen.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadFile(errPath);
  std::remove(errPath.c_str());
  return r;
}

}  // namespace nete2e
