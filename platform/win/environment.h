// Environment variables. Names compare without regard to case, as on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win {

// The value of the first variable whose name equals `name` without regard to case.
std::optional<std::string> GetEnvironmentVariable(std::string_view name);

// Pause of the calling thread.
void Sleep(unsigned milliseconds);

}  // namespace win
