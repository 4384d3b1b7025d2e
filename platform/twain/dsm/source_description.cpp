/*
 * Turns the JSON text of a source description into a SourceDescription, and converts capability
 * items between numbers or texts and their TWAIN bytes. ParseSourceDescription parses the text and
 * passes the root object to Read, which calls one reader for each group of fields. A reader throws
 * Refused at the first bad field, so the caller gets either a complete description or a reason,
 * not a half-filled one. An absent optional field keeps the default of the struct or takes the
 * fallback given to the reader. EncodeItem and DecodeItem stand apart from parsing and work on one
 * item at a time.
 */
#include "platform/twain/dsm/source_description.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace twaindsm {

namespace {

using nlohmann::json;

// A description error; its text is the reason written to standard error.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The pointer leads into the parsed tree and is valid only while the root in
// ParseSourceDescription lives. A key whose value is JSON null is found, not missing, so it fails
// the caller's type check instead of taking the fallback.
const json* Find(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The length is counted in bytes of UTF-8, so an accented letter may count as two. "required" asks
// only that the key be present: an empty string passes, and for an optional key it looks the same
// as an absent one.
std::string ReadText(const json& obj, const char* key, std::size_t maxLen, bool required) {
  const json* v = Find(obj, key);
  if (!v) {
    if (required) throw Refused(std::string("\"") + key + "\" is missing");
    return {};
  }
  if (!v->is_string()) throw Refused(std::string("\"") + key + "\" must be a string");
  const std::string& s = v->get_ref<const std::string&>();
  if (s.size() > maxLen) {
    throw Refused(std::string("\"") + key + "\" has " + std::to_string(s.size()) +
                  " characters, more than " + std::to_string(maxLen));
  }
  // JSON can carry a NUL as an escape, and a field read up to its first NUL would then be silently
  // cut short.
  if (s.find('\0') != std::string::npos) throw Refused(std::string("\"") + key + "\" holds a NUL");
  return s;
}

bool ReadBool(const json& obj, const char* key, bool fallback) {
  const json* v = Find(obj, key);
  if (!v) return fallback;
  if (!v->is_boolean()) throw Refused(std::string("\"") + key + "\" must be true or false");
  return v->get<bool>();
}

// Only integer literals pass: 2 is accepted, 2.0 is a floating-point number to the parser and is
// refused. The fallback is returned without a range check.
long long ReadInt(const json& obj, const char* key, long long lo, long long hi,
                  long long fallback) {
  const json* v = Find(obj, key);
  if (!v) return fallback;
  if (!v->is_number_integer()) throw Refused(std::string("\"") + key + "\" must be an integer");
  // The parser keeps non-negative integers as unsigned. Converted directly, 18446744073709551615
  // would become -1; held at the long long maximum instead, it stays large and fails the upper
  // bound.
  const long long x =
      v->is_number_unsigned() && v->get<unsigned long long>() > 0x7fffffffffffffffULL
          ? std::numeric_limits<long long>::max()
          : v->get<long long>();
  if (x < lo || x > hi) {
    throw Refused(std::string("\"") + key + "\" must lie in " + std::to_string(lo) + ".." +
                  std::to_string(hi));
  }
  return x;
}

std::optional<double> ReadSize(const json& obj, const char* key) {
  const json* v = Find(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw Refused(std::string("\"") + key + "\" must be a number");
  const double d = v->get<double>();
  // Sent as TW_FIX32, whose whole part is a signed 16-bit number.
  if (!(d > 0 && d < 32768)) throw Refused(std::string("\"") + key + "\" must lie in (0, 32768)");
  return d;
}

// A range test is enough because the four string type codes are consecutive, with no numeric type
// between them.
bool IsStringType(TW_UINT16 t) { return t >= TWTY_STR32 && t <= TWTY_STR255; }

// A string item's numeric value, read in the C locale whatever the process locale is.
long double NumberOfText(const std::string& text) {
  // Made once and kept for the life of the process. Under a locale with a decimal comma, plain
  // strtold would stop at the dot of "8.5".
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  const long double v = strtold_l(text.c_str(), &end, c);
  // The whole text must be a number: "300" gives 300, while "300 dpi" leaves characters unread and
  // gives NaN, as does an empty text.
  if (text.empty() || *end != '\0') return std::numeric_limits<long double>::quiet_NaN();
  return v;
}

// The range of values an item type holds.
void NumericLimits(TW_UINT16 t, long double& lo, long double& hi) {
  switch (t) {
    case TWTY_INT8:
      lo = -128;
      hi = 127;
      return;
    case TWTY_INT16:
      lo = -32768;
      hi = 32767;
      return;
    case TWTY_INT32:
      lo = -2147483648.0L;
      hi = 2147483647.0L;
      return;
    case TWTY_UINT8:
      lo = 0;
      hi = 255;
      return;
    case TWTY_UINT16:
      lo = 0;
      hi = 65535;
      return;
    case TWTY_UINT32:
      lo = 0;
      hi = 4294967295.0L;
      return;
    case TWTY_BOOL:
      lo = 0;
      hi = 1;
      return;
    // The top is the greatest TW_FIX32, about 32767.999985. A value such as 32767.99999 is refused
    // here, since rounding it in ToFix32 would wrap the whole part.
    default:
      lo = -32768;
      hi = 32767.0L + 65535.0L / 65536;
      return;  // TWTY_FIX32
  }
}

// Reads one value and checks it against the item type. String items keep their text and also get a
// number, NaN when the text is not numeric, so later comparisons can use the number field for
// either kind. "what" names the value in the error text.
CapItem ReadItem(const json& v, TW_UINT16 itemType, const std::string& what) {
  CapItem item;
  if (IsStringType(itemType)) {
    if (!v.is_string()) throw Refused(what + " must be a string");
    item.text = v.get<std::string>();
    // One byte is kept for the closing NUL: a STR32 item of 34 bytes takes at most 33, unlike an
    // identity text, which may fill its field.
    if (item.text.size() + 1 > TwainItemSize(itemType)) throw Refused(what + " is too long");
    if (item.text.find('\0') != std::string::npos) throw Refused(what + " holds a NUL");
    item.number = NumberOfText(item.text);
    return item;
  }
  // A BOOL may also be written as 0 or 1; those go through the integer path below, where the
  // limits refuse 2.
  if (itemType == TWTY_BOOL && v.is_boolean()) {
    item.number = v.get<bool>() ? 1 : 0;
    return item;
  }
  if (!v.is_number()) throw Refused(what + " must be a number");
  if (itemType == TWTY_FIX32) {
    item.number = v.get<double>();
  } else {
    if (!v.is_number_integer()) throw Refused(what + " must be an integer");
    // Read by its own signedness, so that a value above the signed 64-bit range stays positive and
    // fails the range check.
    item.number = v.is_number_unsigned() ? static_cast<long double>(v.get<unsigned long long>())
                                         : static_cast<long double>(v.get<long long>());
  }
  long double lo = 0, hi = 0;
  NumericLimits(itemType, lo, hi);
  // Written as a negated "inside" test so that NaN, for which every comparison is false, would be
  // refused too.
  if (!(item.number >= lo && item.number <= hi))
    throw Refused(what + " is out of range for its item type");
  return item;
}

// Indexes count from 0: with three values, 0 to 2 are accepted. An absent key gives 0 even when
// the list is empty, so a user of the index must first check that there are values, as
// CurrentMechanism does.
TW_UINT32 ReadIndex(const json& obj, const char* key, std::size_t count, const std::string& cap) {
  const long long limit = count == 0 ? 0 : static_cast<long long>(count) - 1;
  const json* v = Find(obj, key);
  if (!v) return 0;
  if (!v->is_number_integer()) throw Refused(cap + ": \"" + key + "\" must be an integer");
  const long long x = v->is_number_unsigned() && v->get<unsigned long long>() > count
                          ? static_cast<long long>(count)
                          : v->get<long long>();
  if (x < 0 || x > limit) throw Refused(cap + ": \"" + key + "\" is not an index of \"values\"");
  return static_cast<TW_UINT32>(x);
}

// An empty array is accepted and gives no items. Error texts count values from 1, while the
// "current" and "default" indexes count from 0.
std::vector<CapItem> ReadValues(const json& obj, TW_UINT16 itemType, const std::string& cap) {
  const json* v = Find(obj, "values");
  if (!v || !v->is_array()) throw Refused(cap + ": \"values\" must be an array");
  std::vector<CapItem> items;
  for (std::size_t i = 0; i < v->size(); ++i) {
    items.push_back(ReadItem((*v)[i], itemType, cap + " value " + std::to_string(i + 1)));
  }
  return items;
}

// A null fallback makes the key mandatory; otherwise a copy of the fallback stands in for the
// absent key.
CapItem ReadRangeItem(const json& obj, const char* key, TW_UINT16 itemType, const std::string& cap,
                      const CapItem* fallback) {
  const json* v = Find(obj, key);
  if (!v) {
    if (fallback) return *fallback;
    throw Refused(cap + ": \"" + key + "\" is missing");
  }
  return ReadItem(*v, itemType, cap + " \"" + key + "\"");
}

// Builds the spec according to "container", whose names must match exactly. Keys that belong to
// another container are not looked at, so "values" beside a range has no effect.
CapabilitySpec ReadCapability(const json& obj, const std::string& cap) {
  if (!obj.is_object()) throw Refused(cap + " must be an object");
  const std::string container = ReadText(obj, "container", 32, true);
  const std::string typeName = ReadText(obj, "itemType", 32, true);
  const auto itemType = ItemTypeFromName(typeName);
  if (!itemType) throw Refused(cap + ": unknown item type \"" + typeName + "\"");
  CapabilitySpec capSpec;
  capSpec.itemType = *itemType;
  if (container == "range") {
    // A range is compared by number, as OffersFormat does with its bounds, and a text need not
    // have one.
    if (IsStringType(capSpec.itemType)) throw Refused(cap + ": a range cannot hold strings");
    capSpec.container = TWON_RANGE;
    capSpec.min = ReadRangeItem(obj, "min", capSpec.itemType, cap, nullptr);
    capSpec.max = ReadRangeItem(obj, "max", capSpec.itemType, cap, nullptr);
    capSpec.step = ReadRangeItem(obj, "step", capSpec.itemType, cap, nullptr);
    // The order matters, since each fallback must already be read: default falls back to min, and
    // current to default. With min 50 and default 200, an absent current becomes 200; with both
    // absent, each is 50.
    capSpec.def = ReadRangeItem(obj, "default", capSpec.itemType, cap, &capSpec.min);
    capSpec.current = ReadRangeItem(obj, "current", capSpec.itemType, cap, &capSpec.def);
  } else if (container == "enumeration") {
    capSpec.container = TWON_ENUMERATION;
    capSpec.values = ReadValues(obj, capSpec.itemType, cap);
    capSpec.currentIndex = ReadIndex(obj, "current", capSpec.values.size(), cap);
    capSpec.defaultIndex = ReadIndex(obj, "default", capSpec.values.size(), cap);
  } else if (container == "array") {
    // An array has no current or default item, so both indexes stay 0.
    capSpec.container = TWON_ARRAY;
    capSpec.values = ReadValues(obj, capSpec.itemType, cap);
  } else if (container == "onevalue") {
    capSpec.container = TWON_ONEVALUE;
    // "value" wins when both keys are present; "values" is then not read. Either way the list ends
    // up with exactly one item.
    if (const json* one = Find(obj, "value")) {
      capSpec.values.push_back(ReadItem(*one, capSpec.itemType, cap + " \"value\""));
    } else {
      capSpec.values = ReadValues(obj, capSpec.itemType, cap);
      if (capSpec.values.size() != 1) throw Refused(cap + ": a one-value holds exactly one value");
    }
  } else {
    throw Refused(cap + ": unknown container \"" + container + "\"");
  }
  return capSpec;
}

// The codes keep the order of the JSON array, duplicates included: ["file", "native"] gives
// TWSX_FILE, then TWSX_NATIVE. An empty array gives an empty list; only an absent key gives the
// fallback.
std::vector<TW_UINT16> ReadNames(const json& obj, const char* key,
                                 const std::vector<std::pair<const char*, TW_UINT16>>& names,
                                 std::vector<TW_UINT16> fallback) {
  const json* v = Find(obj, key);
  if (!v) return fallback;
  if (!v->is_array()) throw Refused(std::string("\"") + key + "\" must be an array");
  std::vector<TW_UINT16> out;
  for (const json& e : *v) {
    if (!e.is_string()) throw Refused(std::string("\"") + key + "\" must hold strings");
    const std::string& s = e.get_ref<const std::string&>();
    bool known = false;
    for (const auto& [name, code] : names) {
      if (s == name) {
        out.push_back(code);
        known = true;
      }
    }
    if (!known) throw Refused(std::string("\"") + key + "\": unknown value \"" + s + "\"");
  }
  return out;
}

void ReadIdentity(const json& root, SourceDescription& d) {
  const json* id = Find(root, "identity");
  if (!id || !id->is_object()) throw Refused("\"identity\" must be an object");
  d.manufacturer = ReadText(*id, "manufacturer", kMaxIdentityText, false);
  d.productFamily = ReadText(*id, "productFamily", kMaxIdentityText, false);
  d.productName = ReadText(*id, "productName", kMaxIdentityText, true);
}

void ReadUnits(const json& root, SourceDescription& d) {
  const json* v = Find(root, "units");
  if (!v) return;
  // Comparing a value that is not a string with a text is simply false, so a number here ends in
  // the same refusal as an unknown unit.
  if (*v == "inches") {
    d.units = TWUN_INCHES;
  } else if (*v == "centimeters") {
    d.units = TWUN_CENTIMETERS;
  } else {
    throw Refused("\"units\" must be \"inches\" or \"centimeters\"");
  }
}

void ReadTransfer(const json& root, SourceDescription& d) {
  // The bounds also make the narrowing casts exact: at most 100, 600000 and 65535.
  d.images = static_cast<int>(ReadInt(root, "images", 1, kMaxImages, 1));
  d.delayMs = static_cast<int>(ReadInt(root, "delayMs", 0, kMaxDelayMs, 0));
  d.conditionCode = static_cast<TW_UINT16>(ReadInt(root, "conditionCode", 0, 0xFFFF, TWCC_BUMMER));
  if (const json* v = Find(root, "transferResult")) {
    if (*v == "done") {
      d.transferResult = TransferResult::Done;
    } else if (*v == "cancel") {
      d.transferResult = TransferResult::Cancel;
    } else if (*v == "failure") {
      d.transferResult = TransferResult::Failure;
    } else {
      throw Refused("\"transferResult\" must be \"done\", \"cancel\" or \"failure\"");
    }
  }
  // The list's present content is passed as the fallback, so an absent key leaves the struct's
  // default in place.
  d.transferMechanisms =
      ReadNames(root, "transferMechanisms",
                {{"native", TWSX_NATIVE}, {"file", TWSX_FILE}, {"memory", TWSX_MEMORY}},
                d.transferMechanisms);
  d.pixelTypes =
      ReadNames(root, "pixelTypes", {{"gray", TWPT_GRAY}, {"rgb", TWPT_RGB}}, d.pixelTypes);
}

void ReadGlass(const json& root, const std::string& baseDir, SourceDescription& d) {
  const std::string glass = ReadText(root, "glass", 4096, false);
  if (glass.empty()) return;
  std::filesystem::path p(glass);
  if (p.is_relative()) p = std::filesystem::path(baseDir) / p;
  // Normalized as text, without touching the disk: "../a.bmp" with the base "/srv/sources" gives
  // "/srv/a.bmp". Whether the file exists is not checked here.
  d.glass = p.lexically_normal().string();
}

// The first refusal ends the reading, so the order of these calls decides which of several errors
// is reported. The sizes are stored in the description's own unit, not converted to inches.
SourceDescription Read(const json& root, const std::string& baseDir) {
  if (!root.is_object()) throw Refused("the description must be a JSON object");
  SourceDescription d;
  ReadIdentity(root, d);
  ReadUnits(root, d);
  d.physicalWidth = ReadSize(root, "physicalWidth");
  d.physicalHeight = ReadSize(root, "physicalHeight");
  if (const json* v = Find(root, "xResolution"))
    d.xResolution = ReadCapability(*v, "\"xResolution\"");
  if (const json* v = Find(root, "imageFileFormats")) {
    d.imageFileFormats = ReadCapability(*v, "\"imageFileFormats\"");
  }
  d.openFails = ReadBool(root, "openFails", false);
  d.enableFails = ReadBool(root, "enableFails", false);
  d.closeRequest = ReadBool(root, "closeRequest", false);
  d.nativeColorsUsedZero = ReadBool(root, "nativeColorsUsedZero", false);
  ReadTransfer(root, d);
  ReadGlass(root, baseDir, d);
  return d;
}

}  // namespace

// On return either the description is set or the error is, never both. Only JSON errors and
// refusals become an error text; std::bad_alloc passes on to the caller.
ParseResult ParseSourceDescription(std::string_view text, const std::string& baseDir) {
  ParseResult result;
  // Checked before parsing, so that an oversized text costs no parse tree.
  if (text.size() > kMaxDescriptionBytes) {
    result.error =
        "the description is larger than " + std::to_string(kMaxDescriptionBytes) + " bytes";
    return result;
  }
  try {
    const json root = json::parse(text.begin(), text.end());
    result.description = Read(root, baseDir);
  } catch (const json::exception& e) {
    result.error = std::string("bad JSON: ") + e.what();
  } catch (const Refused& e) {
    result.error = e.what();
  }
  return result;
}

// The match is exact, case included: "INT16" is known, "int16" is not.
std::optional<TW_UINT16> ItemTypeFromName(std::string_view name) {
  static const std::pair<const char*, TW_UINT16> kNames[] = {
      {"INT8", TWTY_INT8},   {"INT16", TWTY_INT16},   {"INT32", TWTY_INT32},
      {"UINT8", TWTY_UINT8}, {"UINT16", TWTY_UINT16}, {"UINT32", TWTY_UINT32},
      {"BOOL", TWTY_BOOL},   {"FIX32", TWTY_FIX32},   {"STR32", TWTY_STR32},
      {"STR64", TWTY_STR64}, {"STR128", TWTY_STR128}, {"STR255", TWTY_STR255}};
  for (const auto& [n, t] : kNames) {
    if (name == n) return t;
  }
  return std::nullopt;
}

TW_FIX32 ToFix32(long double v) {
  // The signed 64-bit step gives negative numbers their two's complement bits. 8.5 becomes
  // 0x00088000, Whole 8 and Frac 32768; -0.5 becomes 0xFFFF8000, Whole -1 and Frac 32768.
  const auto bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(v * 65536)));
  return TW_FIX32{static_cast<TW_INT16>(bits >> 16), static_cast<TW_UINT16>(bits & 0xFFFF)};
}

// Frac adds upwards for negative numbers too: Whole -1 with Frac 32768 is -0.5.
long double FromFix32(TW_FIX32 v) { return v.Whole + v.Frac / 65536.0L; }

// "out" needs room for the full item size but no alignment, as the bytes are copied in. Numbers
// must already lie in the type's range, which ReadItem ensures for parsed items.
void EncodeItem(TW_UINT16 itemType, const CapItem& item, void* out) {
  auto* p = static_cast<unsigned char*>(out);
  const std::size_t size = TwainItemSize(itemType);
  std::memset(p, 0, size);
  if (IsStringType(itemType)) {
    // A longer text is cut to leave the last byte at the zero set above, so the field stays
    // NUL-terminated.
    std::memcpy(p, item.text.data(), std::min(item.text.size(), size - 1));
    return;
  }
  if (itemType == TWTY_FIX32) {
    const TW_FIX32 f = ToFix32(item.number);
    std::memcpy(p, &f, sizeof f);
    return;
  }
  // Signed 64 bits hold both the INT32 and the UINT32 range. For INT16, -2 becomes 0xFFFFFFFE, and
  // its low two bytes, FE FF, are what is stored.
  const auto bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(item.number));
  std::memcpy(p, &bits, size);  // little-endian: the low bytes are the value
}

// The multi-byte numbers are copied out because "in" may be unaligned. A BOOL comes back as its
// raw 16 bits, so 5 stays 5 and is not turned into 1.
long double DecodeItem(TW_UINT16 itemType, const void* in) {
  const auto* p = static_cast<const unsigned char*>(in);
  switch (itemType) {
    case TWTY_INT8:
      return static_cast<std::int8_t>(p[0]);
    case TWTY_UINT8:
      return p[0];
    case TWTY_INT16: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case TWTY_UINT16:
    case TWTY_BOOL: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case TWTY_INT32: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case TWTY_UINT32: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case TWTY_FIX32: {
      TW_FIX32 f;
      std::memcpy(&f, p, sizeof f);
      return FromFix32(f);
    }
    default:
      break;
  }
  if (IsStringType(itemType)) {
    const std::size_t size = TwainItemSize(itemType);
    // The length is bounded by the field, so a text that fills it without a NUL is not read past
    // its end.
    return NumberOfText(std::string(reinterpret_cast<const char*>(p),
                                    strnlen(reinterpret_cast<const char*>(p), size)));
  }
  // An unknown type gives NaN, which compares false with every number, so test for it with isnan
  // rather than by equality.
  return std::numeric_limits<long double>::quiet_NaN();
}

}  // namespace twaindsm
