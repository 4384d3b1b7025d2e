// The image frame of a scan request (module scanserver): the area text's four numbers turned
// into the frame sent to the source, by the source's WIA kind.
#pragma once

#include <cstdint>
#include <string_view>

namespace scanserver {

struct ScanFrame {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
};

// Any thread (pure). Fields 1 to 4 of AreaText ("|"-separated, read with StrToFloat in the
// regional format) are L, T, R and B.
//   kind 0 (and any other): L, T, R, B                     read in the order 1, 2, 3, 4
//   kind 1: L, T, ((R - L) * PW) / (PW - L), ((B - T) * PH) / (PH - T)    order 3, 1, 4, 2
//   kind 2: L, T, R - L, B - T                             read in the order 1, 2, 3, 4
// In extended precision, then each value rounded to double. Raises EConvertError for a field
// that is not a number (the first in reading order), EZeroDivide / EInvalidOp for a zero
// divisor (EInvalidOp when the dividend is 0 as well), EOverflow beyond the double range.
ScanFrame ComputeScanFrame(std::string_view AreaText, std::uint8_t Kind, long double PW,
                           long double PH);

}  // namespace scanserver
