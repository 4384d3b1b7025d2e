// The description of a virtual scanner source: one JSON file in $TWAIN_SOURCES_DIR.
// Parsing is pure (no files read but the text given) so that it can be fuzzed.
//
// Fields (all but identity.productName optional; unknown fields are ignored):
//   identity          {manufacturer, productFamily, productName}: texts of at most 34 characters
//   units             "inches" | "centimeters": the unit at opening
//   physicalWidth/Height  numbers in `units`, (0, 32768); absent: unsupported (TWCC_CAPUNSUPPORTED)
//   xResolution       {container: range|enumeration|array|onevalue, itemType: INT8..UINT32, BOOL,
//                     FIX32, STR32..STR255; range: min, max, step, default, current;
//                     enumeration: values, current, default (indexes); array: values;
//                     onevalue: value (or values with one item)}. Y resolution follows it.
//   imageFileFormats  the same form; format 4 listed lets DAT_SETUPFILEXFER choose JFIF
//   transferMechanisms ["native", "file", "memory"] accepted (default native and file)
//   pixelTypes        ["gray", "rgb"] accepted (default both)
//   openFails, enableFails  MSG_OPENDS / MSG_ENABLEDS fail
//   closeRequest      after enabling, the source asks to be closed (MSG_CLOSEDSREQ)
//   images            pending images per acquisition, 1..100
//   transferResult    "done" | "cancel" (TWRC_CANCEL) | "failure" (TWRC_FAILURE with
//                     conditionCode, default TWCC_BUMMER)
//   glass             a BMP (relative to the JSON file) covering the physical area exactly
//                     (8.5 x 11 in when the sizes are absent); absent: a test pattern
//   delayMs           how long the scan takes after enabling, 0..600000
//   nativeColorsUsedZero  an 8-bit image of a native transfer says biClrUsed 0 in its header
//                     (the full palette of 256 entries, by the rule) instead of 256
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/twain/twain.h"

namespace twaindsm {

// One item of a capability as the description gives it: a number for the numeric item
// types, a text for the string types.
struct CapItem {
  long double number = 0;
  std::string text;
};

// A capability in one of the four containers.
struct CapabilitySpec {
  TW_UINT16 container = TWON_ONEVALUE;
  TW_UINT16 itemType = TWTY_UINT16;
  std::vector<CapItem> values;  // enumeration, array, one-value (one item)
  TW_UINT32 currentIndex = 0;   // enumeration
  TW_UINT32 defaultIndex = 0;
  CapItem min, max, step, def, current;  // range
};

enum class TransferResult { Done, Cancel, Failure };

struct SourceDescription {
  std::string manufacturer;
  std::string productFamily;
  std::string productName;
  TW_UINT16 units = TWUN_INCHES;        // at opening
  std::optional<double> physicalWidth;  // in `units`; absent: unsupported
  std::optional<double> physicalHeight;
  std::optional<CapabilitySpec> xResolution;       // absent: unsupported
  std::optional<CapabilitySpec> imageFileFormats;  // absent: unsupported
  std::vector<TW_UINT16> transferMechanisms = {TWSX_NATIVE, TWSX_FILE};
  std::vector<TW_UINT16> pixelTypes = {TWPT_GRAY, TWPT_RGB};
  bool openFails = false;
  bool enableFails = false;
  bool closeRequest = false;  // after enabling, asks to be closed instead of scanning
  int images = 1;
  TransferResult transferResult = TransferResult::Done;
  TW_UINT16 conditionCode = TWCC_BUMMER;  // of a failing transfer
  std::string glass;                      // path of the glass BMP, resolved; empty: pattern
  int delayMs = 0;
  bool nativeColorsUsedZero = false;  // as many drivers write an 8-bit native image
};

// The longest identity text: a TW_STR32 field of 34 bytes, read up to its first NUL or its end.
inline constexpr std::size_t kMaxIdentityText = 34;
inline constexpr std::size_t kMaxDescriptionBytes = 1 << 20;
inline constexpr int kMaxImages = 100;
inline constexpr int kMaxDelayMs = 600000;

struct ParseResult {
  std::optional<SourceDescription> description;
  std::string error;  // why the description was refused
};

// `baseDir` resolves a relative glass path (the folder of the JSON file).
ParseResult ParseSourceDescription(std::string_view json, const std::string& baseDir);

// A number as TW_FIX32, rounded to the nearest 1/65536 (the whole part wraps at 16 bits).
TW_FIX32 ToFix32(long double v);
long double FromFix32(TW_FIX32 v);

// The bytes of an item of `itemType` (TwainItemSize bytes) from a description item:
// integers as they are, TWTY_FIX32 rounded to the nearest 1/65536, strings NUL-padded.
void EncodeItem(TW_UINT16 itemType, const CapItem& item, void* out);
// The value of an item's bytes as a number (strings: their numeric text, else NaN).
long double DecodeItem(TW_UINT16 itemType, const void* in);

// "INT8" ... "STR255"; nullopt for any other name.
std::optional<TW_UINT16> ItemTypeFromName(std::string_view name);

}  // namespace twaindsm
