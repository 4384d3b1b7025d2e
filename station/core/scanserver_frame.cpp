/*
 * Turns the four numbers of an area text into a frame, keeping extended precision through the
 * arithmetic and rounding to double only when the result is built.
 */
#include "station/core/scanserver_frame.h"

#include "platform/vcl/core/extended.h"
#include "platform/vcl/core/sysutils.h"
#include "station/core/rutinok.h"

namespace scanserver {
namespace {

vcl::Extended Field(std::string_view area, std::uint16_t n) {
  return vcl::StrToFloat(rutinok::ExtractField(area, "|", n));
}

// ((to - from) * size) / (size - from), the product first.
vcl::Extended Scaled(vcl::Extended to, vcl::Extended from, vcl::Extended size) {
  // With to 3, from 1 and size 5 this gives (2 * 5) / 4 = 2.5; size equal to from makes the
  // divisor zero.
  return vcl::FDiv(vcl::FMul(vcl::FSub(to, from), size), vcl::FSub(size, from));
}

ScanFrame ToDoubles(vcl::Extended l, vcl::Extended t, vcl::Extended r, vcl::Extended b) {
  return {vcl::ToDouble(l), vcl::ToDouble(t), vcl::ToDouble(r), vcl::ToDouble(b)};
}

}  // namespace

ScanFrame ComputeScanFrame(std::string_view AreaText, std::uint8_t Kind, long double PW,
                           long double PH) {
  if (Kind == 1) {
    // The reading order decides which field an error names.
    const vcl::Extended r = Field(AreaText, 3), l = Field(AreaText, 1);
    const vcl::Extended b = Field(AreaText, 4), t = Field(AreaText, 2);
    const vcl::Extended right = Scaled(r, l, PW);
    const vcl::Extended bottom = Scaled(b, t, PH);
    return ToDoubles(l, t, right, bottom);
  }
  const vcl::Extended l = Field(AreaText, 1), t = Field(AreaText, 2);
  const vcl::Extended r = Field(AreaText, 3), b = Field(AreaText, 4);
  if (Kind == 2) return ToDoubles(l, t, vcl::FSub(r, l), vcl::FSub(b, t));
  return ToDoubles(l, t, r, b);
}

}  // namespace scanserver
