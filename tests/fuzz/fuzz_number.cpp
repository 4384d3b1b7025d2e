// Fuzzes the number readers: StrToFloat (both decimal separators) and TryStrToInt.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/vcl/core/sysutils.h"
#include "platform/win/regional.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  win::RegionalSettings settings;
  settings.DecimalSeparator = (data[0] & 1) ? ',' : '.';
  win::SetRegionalOverride(settings);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const long double v = vcl::StrToFloat(text);
    if (!std::isfinite(v)) __builtin_trap();  // never an infinity or a NaN
  } catch (const vcl::EConvertError&) {
  }
  (void)vcl::TryStrToInt(text);
  return 0;
}
