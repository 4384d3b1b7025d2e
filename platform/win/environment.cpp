// Environment variables read the way Windows reads them: names without regard to case.
#include "platform/win/environment.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace win {

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> GetEnvironmentVariable(std::string_view name) {
  // An empty name or one holding '=' names no variable (Windows says "not found").
  if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    if (SameName(text.substr(0, eq), name)) return std::string(text.substr(eq + 1));
  }
  return std::nullopt;
}

void Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace win
