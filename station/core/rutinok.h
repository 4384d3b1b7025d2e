// rutinok: small shared routines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rutinok {

// The N-th field (from 1) of S split at the one-character Delim; empty past the last field.
std::string ExtractField(std::string_view S, std::string_view Delim, std::uint16_t N);

// Main thread. The variable's value read through a 100-character buffer: empty when unset,
// empty, or 100 characters or longer. Names compare without regard to case.
std::string ReadEnvVariable(std::string_view Name);

}  // namespace rutinok
