// rutinok: small shared routines.
#include "station/core/rutinok.h"

#include "platform/win/environment.h"

namespace rutinok {

std::string ExtractField(std::string_view S, std::string_view Delim, std::uint16_t N) {
  std::string_view rest = S;
  std::string_view field;
  for (std::uint16_t i = 0; i < N; ++i) {
    // An empty delimiter never occurs; after a match exactly one character is stepped over.
    const std::size_t p = Delim.empty() ? std::string_view::npos : rest.find(Delim);
    if (p == std::string_view::npos) {
      field = rest;
      rest = {};
    } else {
      field = rest.substr(0, p);
      rest = rest.substr(p + 1);
    }
  }
  return std::string(field);
}

std::string ReadEnvVariable(std::string_view Name) {
  // Through a 100-character buffer: 99 characters and the terminating NUL at most.
  constexpr std::size_t BufferSize = 100;
  const auto value = win::GetEnvironmentVariable(Name);
  if (!value || value->size() >= BufferSize) return {};
  return *value;
}

}  // namespace rutinok
