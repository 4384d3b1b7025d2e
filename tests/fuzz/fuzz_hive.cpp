// Hive files are read from disk, where anything may stand: reading never crashes, and a text
// that is read writes back to a text that reads to the same hive.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry/hive.h"

namespace {

bool SameKey(const registry::RegKey& a, const registry::RegKey& b) {
  if (a.Name != b.Name || a.Values().size() != b.Values().size() ||
      a.SubKeys.size() != b.SubKeys.size())
    return false;
  for (std::size_t i = 0; i < a.Values().size(); ++i) {
    const registry::RegValue& x = a.Values()[i];
    const registry::RegValue& y = b.Values()[i];
    if (x.Name != y.Name || x.Type != y.Type || x.Data != y.Data) return false;
  }
  for (auto ia = a.SubKeys.begin(), ib = b.SubKeys.begin(); ia != a.SubKeys.end(); ++ia, ++ib)
    if (!SameKey(ia->second, ib->second)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<registry::Hive> hive = registry::ParseHive(text, "HKEY_LOCAL_MACHINE");
  if (!hive) return 0;
  std::string written = registry::FormatHive(*hive);
  std::optional<registry::Hive> again = registry::ParseHive(written, "HKEY_LOCAL_MACHINE");
  if (!again || !SameKey(hive->Root, again->Root) || registry::FormatHive(*again) != written)
    std::abort();
  return 0;
}
