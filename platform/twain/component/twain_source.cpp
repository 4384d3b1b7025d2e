// A source's session: open and close, enable and disable, capability queries and settings.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/twain/component/twain_component.h"
#include "platform/twain/component/twain_container.h"

namespace twain {

// Carries one source through open, enabled, disabled and closed, and exchanges capability values
// with it in memory containers. Requests to the source go through its own Call, which adds its
// identity, while opening and closing are addressed to the manager. Most operations first test
// loaded_ and send nothing when the source is closed. Settings are packed by SetOneValue. Queries
// run through FetchContainer, usually by way of FetchOfType, and a Container in the calling method
// frees the block after the values are copied out. A failed capability request is followed at once
// by ConditionCode to find the reason.
TTwainSource::TTwainSource(TwainComponent& owner, int index, const TW_IDENTITY& identity,
                           TTwainTransferMode mode)
    : TTwainIdentity(identity), owner_(owner), index_(index), mode_(mode) {}

TTwainSource::~TTwainSource() = default;

TW_UINT16 TTwainSource::Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  return owner_.Call(&Identity(), dg, dat, msg, data);
}

TW_UINT16 TTwainSource::ConditionCode() {
  TW_STATUS status{};
  // The status describes the latest failed request, so callers ask before sending anything else.
  // If the status request fails too, TWCC_BUMMER ends up as crBadOperation in capability results.
  if (Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS) return TWCC_BUMMER;
  return status.ConditionCode;
}

void TTwainSource::SetLoaded(bool value) {
  if (value == loaded_) return;
  if (value) {
    // Opening is a request to the manager, so the destination is null and the identity travels as
    // data. The manager can fill in that identity, which later calls then use as their
    // destination.
    loaded_ =
        owner_.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &Identity()) == TWRC_SUCCESS;
    return;
  }
  // A source has to leave the enabled state before it can be closed. This does nothing when it is
  // not enabled.
  DisableSource();
  owner_.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &Identity());
  // Cleared whatever MSG_CLOSEDS answered, so a second SetLoaded(false) sends nothing.
  loaded_ = false;
}

bool TTwainSource::EnableSource(bool ShowUI, bool Modal) {
  if (!loaded_) return false;
  TW_USERINTERFACE ui{};
  ui.ShowUI = ShowUI ? TW_TRUE : TW_FALSE;
  ui.ModalUI = Modal ? TW_TRUE : TW_FALSE;
  // This is the record through which the source posts MSG_XFERREADY and MSG_CLOSEDSREQ.
  ui.hParent = &owner_.window_;
  // Before the call: the source's worker may post as soon as it is enabled.
  owner_.BeginEnable();
  const TW_UINT16 rc = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  const bool ok = rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS;
  if (ok) enabled_ = true;
  return ok;
}

void TTwainSource::EndPendingTransfers(bool reset) {
  TW_PENDINGXFERS pending{};
  if (Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) return;
  // MSG_ENDXFER ends the current image and reports how many remain. With three pending, Count
  // comes back as 2 and MSG_RESET discards those two; without reset they stay pending.
  if (pending.Count != 0 && reset) {
    TW_PENDINGXFERS none{};
    Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &none);
  }
}

void TTwainSource::DisableSource() {
  if (!enabled_) return;
  TW_USERINTERFACE ui{};
  ui.hParent = &owner_.window_;
  if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS) {
    // Images still pending (a notification not yet handled): drop them, then disable.
    EndPendingTransfers(true);
    Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  }
  // Cleared even if the second attempt failed, so Notified ignores whatever this source still
  // posts.
  enabled_ = false;
}

TCapabilityRet TTwainSource::SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, const void* item) {
  if (!loaded_) return crSeqError;
  const std::size_t itemSize = TwainItemSize(itemType);
  Container block;
  // The Item field takes at least 4 bytes, while longer types such as strings run past it. A
  // TWTY_UINT16 fills the first two bytes and calloc leaves the other two zero.
  block.p = std::calloc(1, offsetof(TW_ONEVALUE, Item) + std::max<std::size_t>(itemSize, 4));
  if (!block.p) return crLowMemory;
  auto* p = static_cast<unsigned char*>(block.p);
  // Copied bytewise, so the fields need no particular alignment.
  std::memcpy(p, &itemType, 2);
  std::memcpy(p + offsetof(TW_ONEVALUE, Item), item, itemSize);
  // The block stays ours during MSG_SET and is freed when this method returns, on success and
  // failure alike.
  TW_CAPABILITY c{cap, TWON_ONEVALUE, block.p};
  if (Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c) == TWRC_SUCCESS) return crSuccess;
  return CapabilityRetFromCondition(ConditionCode());
}

TCapabilityRet TTwainSource::SetTransferMechanism(TTwainTransferMode mode) {
  // Recorded before the request, so mode_ changes even when the source is closed and the result is
  // crSeqError.
  mode_ = mode;
  const TW_UINT16 v = mode == TTwainTransferMode::ttmFile     ? TWSX_FILE
                      : mode == TTwainTransferMode::ttmNative ? TWSX_NATIVE
                                                              : TWSX_MEMORY;
  return SetOneValue(ICAP_XFERMECH, TWTY_UINT16, &v);
}

TCapabilityRet TTwainSource::SetUnits(TW_UINT16 units) {
  return SetOneValue(ICAP_UNITS, TWTY_UINT16, &units);
}
TCapabilityRet TTwainSource::SetBitDepth(TW_UINT16 depth) {
  return SetOneValue(ICAP_BITDEPTH, TWTY_UINT16, &depth);
}
TCapabilityRet TTwainSource::SetPixelType(TW_UINT16 type) {
  return SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, &type);
}
TCapabilityRet TTwainSource::SetXResolution(long double dpi) {
  // Converted before SetOneValue tests loaded_, so a value out of range raises even on a closed
  // source. 150.5 becomes Whole 150 and Frac 32768.
  const TW_FIX32 f = RealToFix32(dpi);
  return SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, &f);
}
TCapabilityRet TTwainSource::SetYResolution(long double dpi) {
  const TW_FIX32 f = RealToFix32(dpi);
  return SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, &f);
}
TCapabilityRet TTwainSource::SetIndicators(bool on) {
  const TW_BOOL v = on ? TW_TRUE : TW_FALSE;
  return SetOneValue(CAP_INDICATORS, TWTY_BOOL, &v);
}

bool TTwainSource::SetImageLayoutFrame(double Left, double Top, double Right, double Bottom) {
  TW_IMAGELAYOUT layout{};
  // Edges are in the source's current units. An edge of 8.5 is sent as Whole 8 and Frac 32768.
  layout.Frame = {RealToFix32(Left), RealToFix32(Top), RealToFix32(Right), RealToFix32(Bottom)};
  layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = 1;
  if (!loaded_) return false;
  const TW_UINT16 rc = Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
  return rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS;
}

bool TTwainSource::SetupFileTransfer(const std::string& path, TTwainFormat format) {
  TW_SETUPFILEXFER s{};
  // One byte is kept for the NUL, which the zeroed struct supplies: 255 characters pass, 256 are
  // refused.
  if (!loaded_ || path.size() >= sizeof(s.FileName)) return false;
  std::memcpy(s.FileName, path.data(), path.size());
  // The enum values are the TWFF codes, so tfJPEG is sent as 4 without a lookup.
  s.Format = static_cast<TW_UINT16>(format);
  return Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &s) == TWRC_SUCCESS;
}

bool TTwainSource::GetSetupFileTransfer(std::string& path, TTwainFormat& format) {
  TW_SETUPFILEXFER s{};
  if (!loaded_ || Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &s) != TWRC_SUCCESS) return false;
  // Bounded, because the source may fill the whole field without a NUL.
  path.assign(s.FileName, strnlen(s.FileName, sizeof(s.FileName)));
  format = FormatFromTwff(s.Format);
  return true;
}

// On success the caller owns out.hContainer and must free it; on failure it is null.
TCapabilityRet TTwainSource::FetchContainer(TW_UINT16 cap, TW_CAPABILITY& out) {
  if (!loaded_) return crSeqError;
  // TWON_DONTCARE16 leaves the container type to the source, so callers check ConType afterwards.
  out = TW_CAPABILITY{cap, TWON_DONTCARE16, nullptr};
  if (Call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &out) == TWRC_SUCCESS && out.hContainer) {
    return crSuccess;
  }
  std::free(out.hContainer);
  // Callers hand this pointer to a Container whatever the result, so leaving it set would free the
  // block twice.
  out.hContainer = nullptr;
  return CapabilityRetFromCondition(ConditionCode());
}

TCapabilityRet TTwainSource::FetchOfType(TW_UINT16 cap, TW_UINT16 conType, Container& owned) {
  // Zeroed because FetchContainer returns before touching it when the source is closed, and the
  // handle is read regardless.
  TW_CAPABILITY c{};
  const TCapabilityRet r = FetchContainer(cap, c);
  // Taken over before the result is checked, so a container of the wrong type is freed as well.
  // The caller must pass an empty Container, since a block already in it would be lost.
  owned.p = c.hContainer;
  if (r != crSuccess) return r;
  return c.ConType == conType ? crSuccess : crInvalidContainer;
}

TCapabilityRet TTwainSource::GetCapabilityContainer(TW_UINT16 cap, TW_UINT16& conType) {
  TW_CAPABILITY c{};
  const TCapabilityRet r = FetchContainer(cap, c);
  Container owned(c.hContainer);
  // On failure conType keeps the caller's value.
  if (r == crSuccess) conType = c.ConType;
  return r;
}

namespace {

// The texts of `count` items from `list`; empty texts for an item type of unknown size.
std::vector<std::string> ListTexts(TW_UINT16 itemType, const unsigned char* list, TW_UINT32 count) {
  std::vector<std::string> texts;
  const std::size_t size = TwainItemSize(itemType);
  for (TW_UINT32 i = 0; i < count; ++i) {
    // Items lie back to back: with 2-byte items, item 3 starts at byte 6. An unknown type still
    // adds one empty text per item, so positions match the source's indexes.
    texts.push_back(size ? ItemText(itemType, list + i * size) : std::string());
  }
  return texts;
}

TW_UINT32 U32At(const unsigned char* p, std::size_t offset) {
  TW_UINT32 v;
  // The offset may not be aligned for a 32-bit read, so the bytes are copied.
  std::memcpy(&v, p + offset, 4);
  return v;
}

TW_UINT16 U16At(const unsigned char* p) {
  TW_UINT16 v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

TCapabilityRet TTwainSource::GetArrayValues(TW_UINT16 cap, TW_UINT16& itemType,
                                            std::vector<std::string>& values) {
  Container owned;
  const TCapabilityRet r = FetchOfType(cap, TWON_ARRAY, owned);
  if (r != crSuccess) return r;
  const unsigned char* p = owned.bytes();
  // The item type is the first field of the container, so it is read at offset 0. The outputs are
  // written only from here on and keep their values on failure.
  itemType = U16At(p);
  values =
      ListTexts(itemType, p + offsetof(TW_ARRAY, ItemList), U32At(p, offsetof(TW_ARRAY, NumItems)));
  return crSuccess;
}

TCapabilityRet TTwainSource::GetEnumerationValues(TW_UINT16 cap, TW_UINT16& itemType,
                                                  std::vector<std::string>& values,
                                                  int& currentIndex, int& defaultIndex) {
  Container owned;
  const TCapabilityRet r = FetchOfType(cap, TWON_ENUMERATION, owned);
  if (r != crSuccess) return r;
  const unsigned char* p = owned.bytes();
  itemType = U16At(p);
  values = ListTexts(itemType, p + offsetof(TW_ENUMERATION, ItemList),
                     U32At(p, offsetof(TW_ENUMERATION, NumItems)));
  // Both indexes count from zero and refer to positions in values: a current index of 1 means
  // values[1].
  currentIndex = static_cast<int>(U32At(p, offsetof(TW_ENUMERATION, CurrentIndex)));
  defaultIndex = static_cast<int>(U32At(p, offsetof(TW_ENUMERATION, DefaultIndex)));
  return crSuccess;
}

TCapabilityRet TTwainSource::GetOneValue(TW_UINT16 cap, TW_UINT16& itemType, std::string& value) {
  Container owned;
  const TCapabilityRet r = FetchOfType(cap, TWON_ONEVALUE, owned);
  if (r != crSuccess) return r;
  const unsigned char* p = owned.bytes();
  itemType = U16At(p);
  value = ItemText(itemType, p + offsetof(TW_ONEVALUE, Item));
  return crSuccess;
}

TCapabilityRet TTwainSource::GetRangeValues(TW_UINT16 cap, TW_UINT16& itemType, std::string& min,
                                            std::string& max, std::string& step, std::string& def,
                                            std::string& current) {
  Container owned;
  const TCapabilityRet r = FetchOfType(cap, TWON_RANGE, owned);
  if (r != crSuccess) return r;
  const unsigned char* p = owned.bytes();
  itemType = U16At(p);
  // Only items of at most 4 bytes fit a range's fields.
  auto text = [&](std::size_t offset) {
    // A TWTY_FIX32 takes 4 bytes and is read; a 34-byte string type gives empty text in all five
    // results.
    return TwainItemSize(itemType) <= 4 ? ItemText(itemType, p + offset) : std::string();
  };
  min = text(offsetof(TW_RANGE, MinValue));
  max = text(offsetof(TW_RANGE, MaxValue));
  step = text(offsetof(TW_RANGE, StepSize));
  def = text(offsetof(TW_RANGE, DefaultValue));
  current = text(offsetof(TW_RANGE, CurrentValue));
  return crSuccess;
}

TCapabilityRet TTwainSource::GetPhysicalSize(TW_UINT16 cap, double& value) {
  Container owned;
  const TCapabilityRet r = FetchOfType(cap, TWON_ONEVALUE, owned);
  if (r != crSuccess) return r;
  const unsigned char* p = owned.bytes();
  // Another item type leaves value alone but still returns crSuccess, so callers should set a
  // starting value. Whole 8 with Frac 32768 gives 8.5.
  if (U16At(p) == TWTY_FIX32) {
    TW_FIX32 f;
    std::memcpy(&f, p + offsetof(TW_ONEVALUE, Item), sizeof f);
    value = Fix32ToDouble(f);
  }
  return crSuccess;
}

TCapabilityRet TTwainSource::GetPhysicalWidth(double& Value) {
  // The number is in the units the source currently uses, so changing them with SetUnits changes
  // what this returns.
  return GetPhysicalSize(ICAP_PHYSICALWIDTH, Value);
}

TCapabilityRet TTwainSource::GetPhysicalHeight(double& Value) {
  return GetPhysicalSize(ICAP_PHYSICALHEIGHT, Value);
}

}  // namespace twain
