// The virtual driver's triplets: capabilities, image layout, enabling and disabling.
#include "platform/twain/dsm/virtual_source.h"

#include <algorithm>
#include <cmath>

#include "platform/twain/dsm/containers.h"

namespace twaindsm {

namespace {

constexpr double kCentimetersPerInch = 2.54;

// Multiply inches by this to get the unit, divide to get back: 8.5 in is 21.59 cm. A unit other
// than centimeters counts as inches.
double UnitsPerInch(TW_UINT16 units) {
  return units == TWUN_CENTIMETERS ? kCentimetersPerInch : 1.0;
}

CapItem Number(long double v) { return CapItem{v, {}}; }

CapabilitySpec Enumeration(TW_UINT16 itemType, const std::vector<TW_UINT16>& values,
                           TW_UINT16 current) {
  CapabilitySpec s;
  s.container = TWON_ENUMERATION;
  s.itemType = itemType;
  for (TW_UINT16 v : values) s.values.push_back(Number(v));
  // A current value missing from the list, or an empty list, selects index 0. The default takes
  // the same index.
  const auto it = std::find(values.begin(), values.end(), current);
  s.currentIndex = it == values.end() ? 0 : static_cast<TW_UINT32>(it - values.begin());
  s.defaultIndex = s.currentIndex;
  return s;
}

CapabilitySpec OneValue(TW_UINT16 itemType, long double v) {
  CapabilitySpec s;
  s.container = TWON_ONEVALUE;
  s.itemType = itemType;
  s.values.push_back(Number(v));
  return s;
}

// An item as the source holds it: the description's value gone through its item type.
long double Held(TW_UINT16 itemType, const CapItem& item) {
  // 256 bytes hold the largest item, a STR255. The round trip matters for fractions: 0.1 as FIX32
  // is held as 6554/65536, about 0.100006, and that is the number an application reads and sends
  // back, so comparisons must use it.
  unsigned char bytes[256];
  EncodeItem(itemType, item, bytes);
  return DecodeItem(itemType, bytes);
}

TW_UINT16 BitDepthOf(TW_UINT16 pixelType) { return pixelType == TWPT_GRAY ? 8 : 24; }

// The first numeric current value of a resolution capSpec, if it is a usable resolution.
double CurrentResolution(const CapabilitySpec& s) {
  long double v = 0;
  if (s.container == TWON_RANGE) {
    v = Held(s.itemType, s.current);
  } else if (!s.values.empty()) {
    const std::size_t i = s.container == TWON_ENUMERATION ? s.currentIndex : 0;
    v = Held(s.itemType, s.values[i]);
  }
  return std::isfinite(v) && v >= 1 && v <= 100000 ? static_cast<double>(v) : 100.0;
}

}  // namespace

VirtualSource::VirtualSource(const SourceDescription& d, const TW_IDENTITY& identity,
                             TW_WINDOW* dsmWindow)
    : desc_(d), identity_(identity), dsmWindow_(dsmWindow), units_(d.units) {
  // The area is kept in inches whatever unit the description uses; an absent size leaves the
  // member's initial value.
  if (d.physicalWidth) areaWidth_ = *d.physicalWidth / UnitsPerInch(d.units);
  if (d.physicalHeight) areaHeight_ = *d.physicalHeight / UnitsPerInch(d.units);
  settings_.right = areaWidth_;
  settings_.bottom = areaHeight_;
  const auto& types = d.pixelTypes;
  const bool rgb = std::find(types.begin(), types.end(), TWPT_RGB) != types.end();
  settings_.pixelType = rgb || types.empty() ? TWPT_RGB : types.front();
  std::vector<TW_UINT16> depths;
  for (TW_UINT16 t : types) depths.push_back(BitDepthOf(t));

  const auto& mechs = d.transferMechanisms;
  const bool native = std::find(mechs.begin(), mechs.end(), TWSX_NATIVE) != mechs.end();
  // Without native the choice is file, and if that is not listed either, Enumeration falls back to
  // the first entry: a list of memory alone starts at memory.
  caps_[ICAP_XFERMECH] = {Enumeration(TWTY_UINT16, mechs, native ? TWSX_NATIVE : TWSX_FILE)};
  caps_[ICAP_PIXELTYPE] = {Enumeration(TWTY_UINT16, types, settings_.pixelType)};
  caps_[ICAP_BITDEPTH] = {Enumeration(TWTY_UINT16, depths, BitDepthOf(settings_.pixelType))};
  caps_[ICAP_UNITS] = {Enumeration(TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS}, units_)};
  caps_[CAP_INDICATORS] = {OneValue(TWTY_BOOL, 1)};
  // The 0 is filled in by RefreshDynamicCaps before each read, and true makes the entry read-only
  // for SetCapability.
  if (d.physicalWidth) caps_[ICAP_PHYSICALWIDTH] = {OneValue(TWTY_FIX32, 0), true};
  if (d.physicalHeight) caps_[ICAP_PHYSICALHEIGHT] = {OneValue(TWTY_FIX32, 0), true};
  if (d.xResolution) {
    caps_[ICAP_XRESOLUTION] = {*d.xResolution};
    caps_[ICAP_YRESOLUTION] = {*d.xResolution};
    settings_.xdpi = settings_.ydpi = CurrentResolution(*d.xResolution);
  }
  if (d.imageFileFormats) caps_[ICAP_IMAGEFILEFORMAT] = {*d.imageFileFormats};
}

// The worker uses this object, and a std::thread must not be destroyed while joinable, so it is
// joined first.
VirtualSource::~VirtualSource() { StopWorker(); }

int VirtualSource::State() const {
  // The mutex is not recursive, so a method must call State before it takes the lock itself.
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

double VirtualSource::UnitFactor() const { return UnitsPerInch(units_); }

// Each dat fixes the type behind data, hence the casts. A known dat with an unexpected msg ends in
// the same TWCC_BADPROTOCOL as an unknown one.
Reply VirtualSource::Handle(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (dg == DG_CONTROL) {
    switch (dat) {
      case DAT_CAPABILITY:
        return Capability(msg, static_cast<TW_CAPABILITY*>(data));
      case DAT_USERINTERFACE:
        return UserInterface(msg, static_cast<TW_USERINTERFACE*>(data));
      case DAT_PENDINGXFERS:
        return PendingTransfers(msg, static_cast<TW_PENDINGXFERS*>(data));
      case DAT_SETUPFILEXFER:
        return SetupFileTransfer(msg, static_cast<TW_SETUPFILEXFER*>(data));
      default:
        break;
    }
  } else if (dg == DG_IMAGE) {
    switch (dat) {
      case DAT_IMAGELAYOUT:
        return ImageLayout(msg, static_cast<TW_IMAGELAYOUT*>(data));
      case DAT_IMAGEINFO:
        if (msg == MSG_GET) return ImageInfo(static_cast<TW_IMAGEINFO*>(data));
        break;
      case DAT_IMAGEFILEXFER:
        if (msg == MSG_GET) return FileTransfer();
        break;
      case DAT_IMAGENATIVEXFER:
        if (msg == MSG_GET) return NativeTransfer(static_cast<TW_HANDLE*>(data));
        break;
      default:
        break;
    }
  }
  return Fail(TWCC_BADPROTOCOL);
}

Reply VirtualSource::Capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  if (!cap) return Fail(TWCC_BADVALUE);
  switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
      return GetCapability(msg, cap);
    case MSG_SET:
    case MSG_RESET: {
      if (State() != 4) return Fail(TWCC_SEQERROR);
      if (msg == MSG_SET) return SetCapability(cap);
      const auto it = caps_.find(cap->Cap);
      if (it == caps_.end()) return Fail(TWCC_CAPUNSUPPORTED);
      it->second.capSpec.currentIndex = it->second.capSpec.defaultIndex;
      it->second.capSpec.current = it->second.capSpec.def;
      return GetCapability(MSG_GETCURRENT, cap);
    }
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

// The physical size is reported in the current unit, which may have changed since the last read,
// so it is recomputed from inches each time.
void VirtualSource::RefreshDynamicCaps() {
  const double f = UnitFactor();
  if (auto it = caps_.find(ICAP_PHYSICALWIDTH); it != caps_.end()) {
    it->second.capSpec.values.front().number = areaWidth_ * f;
  }
  if (auto it = caps_.find(ICAP_PHYSICALHEIGHT); it != caps_.end()) {
    it->second.capSpec.values.front().number = areaHeight_ * f;
  }
}

Reply VirtualSource::GetCapability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  const auto it = caps_.find(cap->Cap);
  if (it == caps_.end()) return Fail(TWCC_CAPUNSUPPORTED);
  RefreshDynamicCaps();
  const CapabilitySpec& s = it->second.capSpec;
  // One-values and arrays have no separate current item, so they go out whole for each of the
  // three messages; a range or enumeration is reduced to one item unless the message is MSG_GET.
  if (msg == MSG_GET || s.container == TWON_ONEVALUE || s.container == TWON_ARRAY) {
    cap->hContainer = MakeContainer(s);
    cap->ConType = s.container;
    return {};
  }
  const bool current = msg == MSG_GETCURRENT;
  CapItem item;
  if (s.container == TWON_RANGE) {
    item = current ? s.current : s.def;
  } else if (!s.values.empty()) {
    item = s.values[current ? s.currentIndex : s.defaultIndex];
  } else {
    return Fail(TWCC_CAPBADOPERATION);
  }
  cap->hContainer = MakeOneValue(s.itemType, item);
  cap->ConType = TWON_ONEVALUE;
  return {};
}

Reply VirtualSource::SetCapability(TW_CAPABILITY* cap) {
  const auto it = caps_.find(cap->Cap);
  if (it == caps_.end()) return Fail(TWCC_CAPUNSUPPORTED);
  if (it->second.readOnly) return Fail(TWCC_CAPBADOPERATION);
  TW_UINT16 itemType = 0;
  long double value = 0;
  if (!ReadOneValue(*cap, itemType, value) || !std::isfinite(value)) return Fail(TWCC_BADVALUE);
  return Accept(cap->Cap, it->second, value);
}

// Takes a value the capSpec allows; refuses any other with TWCC_BADVALUE.
Reply VirtualSource::Accept(TW_UINT16 capId, Cap& cap, long double value) {
  CapabilitySpec& s = cap.capSpec;
  if ((capId == ICAP_XRESOLUTION || capId == ICAP_YRESOLUTION) && !(value >= 1)) {
    return Fail(TWCC_BADVALUE);
  }
  bool ok = false;
  // Its container is a one-value, so the list search below would take only the value it already
  // holds.
  if (capId == CAP_INDICATORS) {
    ok = value == 0 || value == 1;  // a switch: both settings are supported
    if (ok) s.values.front() = Number(value);
  } else if (s.container == TWON_RANGE) {
    // Bounds and step are compared as the item type holds them. From 75 in steps of 25, 300 gives
    // 9 steps and passes, while 310 gives 9.4 and is refused. A step of 0 leaves min as the single
    // valid value.
    const long double lo = Held(s.itemType, s.min), hi = Held(s.itemType, s.max);
    const long double step = Held(s.itemType, s.step);
    if (value >= lo && value <= hi) {
      ok = step == 0 ? value == lo : std::nearbyintl((value - lo) / step) == (value - lo) / step;
    }
    if (ok) s.current = Number(value);
  } else {
    // The first match wins. For an array or one-value a match is accepted without storing
    // anything, since there is no current index to move.
    for (std::size_t i = 0; i < s.values.size() && !ok; ++i) {
      if (Held(s.itemType, s.values[i]) == value) {
        ok = true;
        if (s.container == TWON_ENUMERATION) s.currentIndex = static_cast<TW_UINT32>(i);
      }
    }
  }
  if (!ok) return Fail(TWCC_BADVALUE);
  const auto v = static_cast<TW_UINT16>(value);
  if (capId == ICAP_XRESOLUTION) settings_.xdpi = static_cast<double>(value);
  if (capId == ICAP_YRESOLUTION) settings_.ydpi = static_cast<double>(value);
  if (capId == ICAP_UNITS) units_ = v;
  if (capId == ICAP_PIXELTYPE) {
    settings_.pixelType = v;
    // Bit depth follows the pixel type: choosing RGB moves it to the entry 24. The entry exists
    // because the depths were built from the same pixel type list.
    Cap& depth = caps_[ICAP_BITDEPTH];
    for (std::size_t i = 0; i < depth.capSpec.values.size(); ++i) {
      if (depth.capSpec.values[i].number == BitDepthOf(v))
        depth.capSpec.currentIndex = static_cast<TW_UINT32>(i);
    }
  }
  return {};
}

Reply VirtualSource::ImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* l) {
  if (!l) return Fail(TWCC_BADVALUE);
  // The frame is stored in inches and converted on the way in and out, so a change of unit needs
  // no change to the stored frame.
  const double f = UnitFactor();
  auto toFix = [f](double inches) { return ToFix32(inches * f); };
  auto fromFix = [f](TW_FIX32 v) { return static_cast<double>(FromFix32(v)) / f; };
  const int state = State();
  if (msg == MSG_SET || msg == MSG_RESET) {
    if (state != 4) return Fail(TWCC_SEQERROR);
    if (msg == MSG_RESET) {
      settings_.left = settings_.top = 0;
      settings_.right = areaWidth_;
      settings_.bottom = areaHeight_;
    } else {
      // Clipped to the glass; a frame with nothing left of it is refused.
      const TW_FRAME fr = l->Frame;
      const double left = std::clamp(fromFix(fr.Left), 0.0, areaWidth_);
      const double top = std::clamp(fromFix(fr.Top), 0.0, areaHeight_);
      const double right = std::clamp(fromFix(fr.Right), 0.0, areaWidth_);
      const double bottom = std::clamp(fromFix(fr.Bottom), 0.0, areaHeight_);
      if (right <= left || bottom <= top) return Fail(TWCC_BADVALUE);
      // Both sides come from the same conversion, so an untouched edge compares equal. On glass
      // 8.5 in wide, a right edge of 9 is stored as 8.5 and answered with TWRC_CHECKSTATUS, which
      // tells the application to read the layout back.
      const bool clipped = left != fromFix(fr.Left) || top != fromFix(fr.Top) ||
                           right != fromFix(fr.Right) || bottom != fromFix(fr.Bottom);
      settings_.left = left;
      settings_.top = top;
      settings_.right = right;
      settings_.bottom = bottom;
      if (clipped) return {TWRC_CHECKSTATUS, TWCC_SUCCESS};
    }
    return {};
  }
  if (msg != MSG_GET && msg != MSG_GETDEFAULT && msg != MSG_GETCURRENT)
    return Fail(TWCC_BADPROTOCOL);
  if (state > 6) return Fail(TWCC_SEQERROR);
  const bool def = msg == MSG_GETDEFAULT;
  l->Frame.Left = toFix(def ? 0 : settings_.left);
  l->Frame.Top = toFix(def ? 0 : settings_.top);
  l->Frame.Right = toFix(def ? areaWidth_ : settings_.right);
  l->Frame.Bottom = toFix(def ? areaHeight_ : settings_.bottom);
  l->DocumentNumber = l->PageNumber = l->FrameNumber = 1;
  return {};
}

Reply VirtualSource::UserInterface(TW_UINT16 msg, TW_USERINTERFACE* ui) {
  if (msg == MSG_ENABLEDS) return Enable(ui);
  if (msg == MSG_DISABLEDS) return Disable();
  return Fail(TWCC_BADPROTOCOL);
}

Reply VirtualSource::Enable(TW_USERINTERFACE* ui) {
  if (!ui) return Fail(TWCC_BADVALUE);
  // The refusals come before StopWorker, so a rejected call leaves the state and the last image as
  // they were.
  if (State() != 4) return Fail(TWCC_SEQERROR);
  if (desc_.enableFails) return Fail(TWCC_OPERATIONERROR);
  StopWorker();  // the previous acquisition's thread has ended; collect it
  auto* window = static_cast<TW_WINDOW*>(ui->hParent ? ui->hParent : dsmWindow_);
  std::uint64_t run = 0;
  {
    // stop_ is still true from StopWorker and must be cleared before the thread starts. The state
    // is already 5 when the worker begins, and the run number tells this acquisition from earlier
    // ones.
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = 5;
    stop_ = false;
    run = ++run_;
    pending_ = 0;
    image_.reset();
    scanError_ = TWCC_SUCCESS;
  }
  worker_ = std::thread([this, window, run] { WorkerBody(window, run); });
  return {};
}

Reply VirtualSource::Disable() {
  if (State() != 5) return Fail(TWCC_SEQERROR);
  // Called before the lock is taken: StopWorker locks the same mutex, and a worker waiting for it
  // could never be joined.
  StopWorker();
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = 4;
  image_.reset();
  return {};
}

// Setting the flag under the lock keeps a worker that waits on wake_ from missing it between its
// test and its sleep; the join comes after unlocking so that the worker can still take the mutex.
// A second call finds nothing joinable and returns, but the worker itself must not call this, as
// it would join itself.
void VirtualSource::StopWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

}  // namespace twaindsm
