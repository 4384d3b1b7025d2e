// Source probing: sizes, X resolutions and WIA kind of the selected source.
#include "station/core/scanserver_probe.h"

#include <mutex>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/extended.h"
#include "platform/vcl/core/sysutils.h"
#include "station/core/rutinok.h"
#include "station/core/scanjob.h"

namespace scanserver {

namespace {

twain::TTwainSource* Selected(twain::TwainComponent& Twain1) {
  return SelectedSource < 0 ? nullptr : Twain1.GetSource(SelectedSource);
}

// What stands before the first "," and then before the first ".".
std::string WholePart(const std::string& text) {
  // Cuts at either decimal mark without rounding: "300,5" and "300.75" both give "300".
  return rutinok::ExtractField(rutinok::ExtractField(text, ",", 1), ".", 1);
}

bool AppendListValues(twain::TTwainSource& src, std::uint16_t cap, TW_UINT16 conType,
                      std::vector<std::string>& List) {
  TW_UINT16 itemType = 0;
  std::vector<std::string> values;
  twain::TCapabilityRet r = twain::crSuccess;
  if (conType == TWON_ONEVALUE) {
    std::string one;
    r = src.GetOneValue(cap, itemType, one);
    values.push_back(one);
  } else if (conType == TWON_ARRAY) {
    r = src.GetArrayValues(cap, itemType, values);
  } else {
    int current = 0, def = 0;
    r = src.GetEnumerationValues(cap, itemType, values, current, def);
  }
  // The one-value case has pushed its text even when the read failed; returning here keeps it out
  // of List.
  if (r != twain::crSuccess) return false;
  for (const std::string& v : values) List.push_back(WholePart(v));
  return true;
}

// The standard resolutions on the range's grid: each bound and the step read as StrToFloat
// reads them, afresh for every candidate, and only when the candidate needs them.
bool AppendRangeValues(twain::TTwainSource& src, std::uint16_t cap,
                       std::vector<std::string>& List) {
  TW_UINT16 itemType = 0;
  std::string min, max, step, def, current;
  if (src.GetRangeValues(cap, itemType, min, max, step, def, current) != twain::crSuccess) {
    return false;
  }
  for (const int R : StandardResolutions) {
    const vcl::Extended lo = vcl::StrToFloat(min);
    // Candidates outside the bounds are skipped before the step is parsed, so an unreadable step
    // matters only once a candidate lies within them.
    if (R < lo) continue;
    if (R > vcl::StrToFloat(max)) continue;
    // Counts steps from the lower bound, not from zero: with bounds 100 to 600 and step 200, 300
    // gives (300 - 100) / 200 = 1 and is kept, while 200 gives 0.5 and is dropped.
    const vcl::Extended X = vcl::FDiv(vcl::FSub(R, lo), vcl::StrToFloat(step));
    if (vcl::IsWhole(X)) List.push_back(vcl::IntToStr(R));
  }
  return true;
}

}  // namespace

bool AppendCapabilityValues(twain::TwainComponent& Twain1, std::uint16_t Capability,
                            std::vector<std::string>& List) {
  twain::TTwainSource* src = Selected(Twain1);
  if (!src) return false;
  TW_UINT16 conType = 0;  // none of the four when the query fails
  src->GetCapabilityContainer(Capability, conType);
  switch (conType) {
    case TWON_ARRAY:
    case TWON_ENUMERATION:
    case TWON_ONEVALUE:
      return AppendListValues(*src, Capability, conType, List);
    case TWON_RANGE:
      return AppendRangeValues(*src, Capability, List);
    default:
      return false;
  }
}

void DetectWiaKind(twain::TwainComponent& Twain1) {
  // Reset first, so that with no source selected the former source's kind does not remain.
  WiaKind = 0;
  twain::TTwainSource* src = Selected(Twain1);
  if (!src) return;
  const std::string T =
      vcl::UpperCase(src->GetIdentityText(2)) + vcl::UpperCase(src->GetIdentityText(3));
  if (T.find("WIA") == std::string::npos) return;
  // Reached only when "WIA" occurs, so "HP" alone stays 0, while "Hp WIA" gives 2.
  WiaKind = T.find("HP") == std::string::npos ? 1 : 2;
}

void LoadSourceParameters(twain::TwainComponent& Twain1) {
  twain::TTwainSource* src = Selected(Twain1);
  if (!src) return;
  src->SetLoaded(true);
  // Closed whichever way the steps end, also when a range cannot be evaluated.
  struct Closer {
    twain::TTwainSource* s;
    ~Closer() { s->SetLoaded(false); }
  } closer{src};

  // The getters work on local copies so that the lock is not held during source calls; seeded with
  // the stored sizes, which stay if a getter leaves its argument unchanged.
  double height = 0, width = 0;
  {
    std::lock_guard<std::mutex> lock(ScanJobLock);
    height = PhysicalHeight;
    width = PhysicalWidth;
  }
  src->GetPhysicalHeight(height);
  src->GetPhysicalWidth(width);
  const std::string name = src->GetIdentityText(3);
  {
    std::lock_guard<std::mutex> lock(ScanJobLock);
    PhysicalHeight = height;
    PhysicalWidth = width;
    SourceProductName = name;
    // Emptied before the query: if a range raises an error below, the former source's resolutions
    // do not remain.
    ResolutionList.clear();
  }
  // TWAIN expresses resolution in the current unit, so inches must be set before the values are
  // read as dots per inch.
  src->SetUnits(TWUN_INCHES);
  std::vector<std::string> resolutions;
  // A false result is not treated as an error: the list is then empty and is stored as such.
  AppendCapabilityValues(Twain1, ICAP_XRESOLUTION, resolutions);
  {
    std::lock_guard<std::mutex> lock(ScanJobLock);
    ResolutionList = std::move(resolutions);
  }
  DetectWiaKind(Twain1);
}

}  // namespace scanserver
