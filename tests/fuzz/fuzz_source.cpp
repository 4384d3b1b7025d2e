// Fuzzes the parser of virtual source descriptions, and the item codec on what it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/twain/dsm/source_description.h"

namespace {

// Runs each value and the five scalar items through encode and decode using one shared 256-byte
// buffer. The decoded result is dropped, so what counts here is that neither call crashes or trips
// a sanitizer.
void RoundTrip(const twaindsm::CapabilitySpec& capSpec) {
  unsigned char bytes[256];
  auto one = [&](const twaindsm::CapItem& item) {
    twaindsm::EncodeItem(capSpec.itemType, item, bytes);
    (void)twaindsm::DecodeItem(capSpec.itemType, bytes);
  };
  for (const auto& v : capSpec.values) one(v);
  for (const auto* v : {&capSpec.min, &capSpec.max, &capSpec.step, &capSpec.def, &capSpec.current})
    one(*v);
  // An empty list is left out because index 0 would already equal its size and trap.
  if (capSpec.container == TWON_ENUMERATION && !capSpec.values.empty() &&
      (capSpec.currentIndex >= capSpec.values.size() ||
       capSpec.defaultIndex >= capSpec.values.size())) {
    __builtin_trap();  // an accepted index must name an item
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const twaindsm::ParseResult r = twaindsm::ParseSourceDescription(text, "/sources");
  // Refusing the text is a normal outcome; the checks below hold for accepted descriptions.
  if (!r.description) return 0;
  const auto& d = *r.description;
  if (d.productName.size() > twaindsm::kMaxIdentityText) __builtin_trap();
  if (d.xResolution) RoundTrip(*d.xResolution);
  if (d.imageFileFormats) RoundTrip(*d.imageFileFormats);
  return 0;
}
