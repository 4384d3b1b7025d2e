/*
 * Builds capability containers as raw memory blocks and reads the one-value container that comes
 * back. Each builder allocates a zeroed block, writes the item type into its first two bytes and
 * encodes the items at fixed offsets behind it. The offsets follow the packed TWAIN structures, so
 * the numbers here and those layouts must change together.
 */
#include "platform/twain/dsm/containers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace twaindsm {

namespace {

TW_HANDLE Allocate(std::size_t size) {
  // Zeroed memory gives unwritten header fields and padding a defined value. At least one byte is
  // requested, so that a null result can only mean failure.
  void* p = std::calloc(1, std::max<std::size_t>(size, 1));
  if (!p) throw std::bad_alloc();
  return p;
}

void PutU16(unsigned char* p, TW_UINT16 v) { std::memcpy(p, &v, 2); }
void PutU32(unsigned char* p, TW_UINT32 v) { std::memcpy(p, &v, 4); }

// Serves arrays and enumerations alike: both start with the type and a 4-byte count at offset 2,
// and differ in headerSize and the two index fields. With 2-byte items, the third value lies at
// headerSize + 4.
TW_HANDLE MakeList(const CapabilitySpec& capSpec, std::size_t headerSize) {
  const std::size_t itemSize = TwainItemSize(capSpec.itemType);
  auto* p = static_cast<unsigned char*>(Allocate(headerSize + capSpec.values.size() * itemSize));
  PutU16(p, capSpec.itemType);
  PutU32(p + 2, static_cast<TW_UINT32>(capSpec.values.size()));
  if (capSpec.container == TWON_ENUMERATION) {
    PutU32(p + offsetof(TW_ENUMERATION, CurrentIndex), capSpec.currentIndex);
    PutU32(p + offsetof(TW_ENUMERATION, DefaultIndex), capSpec.defaultIndex);
  }
  for (std::size_t i = 0; i < capSpec.values.size(); ++i) {
    EncodeItem(capSpec.itemType, capSpec.values[i], p + headerSize + i * itemSize);
  }
  return p;
}

TW_HANDLE MakeRange(const CapabilitySpec& capSpec) {
  auto* p = static_cast<unsigned char*>(Allocate(sizeof(TW_RANGE)));
  PutU16(p, capSpec.itemType);
  const CapItem* items[] = {&capSpec.min, &capSpec.max, &capSpec.step, &capSpec.def,
                            &capSpec.current};
  // The order of the array above is the field order of TW_RANGE. Each field takes 4 bytes whatever
  // the item type, so the five lie at offsets 2, 6, 10, 14 and 18.
  for (int i = 0; i < 5; ++i) EncodeItem(capSpec.itemType, *items[i], p + 2 + 4 * i);
  return p;
}

}  // namespace

TW_HANDLE MakeOneValue(TW_UINT16 itemType, const CapItem& item) {
  // The Item field is 4 bytes wide even for a smaller type, so a 2-byte item still gets 4; longer
  // text items extend the block.
  const std::size_t itemSize = std::max<std::size_t>(TwainItemSize(itemType), 4);
  auto* p = static_cast<unsigned char*>(Allocate(offsetof(TW_ONEVALUE, Item) + itemSize));
  PutU16(p, itemType);
  EncodeItem(itemType, item, p + offsetof(TW_ONEVALUE, Item));
  return p;
}

TW_HANDLE MakeContainer(const CapabilitySpec& capSpec) {
  switch (capSpec.container) {
    case TWON_ENUMERATION:
      return MakeList(capSpec, offsetof(TW_ENUMERATION, ItemList));
    case TWON_ARRAY:
      return MakeList(capSpec, offsetof(TW_ARRAY, ItemList));
    case TWON_RANGE:
      return MakeRange(capSpec);
    default:
      // Any other container kind ends here; without values, a default CapItem is encoded.
      return MakeOneValue(capSpec.itemType,
                          capSpec.values.empty() ? CapItem{} : capSpec.values.front());
  }
}

bool ReadOneValue(const TW_CAPABILITY& cap, TW_UINT16& itemType, long double& value) {
  if (cap.ConType != TWON_ONEVALUE || cap.hContainer == nullptr) return false;
  const auto* p = static_cast<const unsigned char*>(cap.hContainer);
  // itemType is overwritten even when the item is then refused; value is set only on success.
  std::memcpy(&itemType, p, 2);
  // Only the numeric items fit the 4-byte Item field the application is required to send.
  if (TwainItemSize(itemType) == 0 || TwainItemSize(itemType) > 4) return false;
  value = DecodeItem(itemType, p + offsetof(TW_ONEVALUE, Item));
  return true;
}

}  // namespace twaindsm
