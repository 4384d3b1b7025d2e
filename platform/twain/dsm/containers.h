// Capability containers as memory handles (std::malloc; the receiver frees them).
#pragma once

#include "platform/twain/dsm/source_description.h"
#include "platform/twain/twain.h"

namespace twaindsm {

// A container of the capSpec's own kind with all its items. Raises std::bad_alloc.
TW_HANDLE MakeContainer(const CapabilitySpec& capSpec);
// A one-value container of one item.
TW_HANDLE MakeOneValue(TW_UINT16 itemType, const CapItem& item);

// The item of a one-value container sent by the application: its type and value.
// False when the block is missing or not a readable one-value.
bool ReadOneValue(const TW_CAPABILITY& cap, TW_UINT16& itemType, long double& value);

}  // namespace twaindsm
