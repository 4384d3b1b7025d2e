// Pure conversions of the TWAIN component: FIX32, item texts, result codes.
#include <cstring>
#include <string>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/extended.h"
#include "platform/win/regional.h"

namespace twain {

// Codes 0 to 9 are cast straight to the enumerator with the same number, so the order of
// TTwainFormat must stay as it is. A code of 10 or more becomes tfUnknown.
TTwainFormat FormatFromTwff(TW_UINT16 twff) {
  return twff <= 9 ? static_cast<TTwainFormat>(twff) : TTwainFormat::tfUnknown;
}

// Every condition code without a case of its own, TWCC_SUCCESS included, comes back as
// crBadOperation.
TCapabilityRet CapabilityRetFromCondition(TW_UINT16 conditionCode) {
  switch (conditionCode) {
    case TWCC_CAPUNSUPPORTED:
      return crUnsupported;
    case TWCC_CAPSEQERROR:
      return crCapSeqError;
    case TWCC_LOWMEMORY:
      return crLowMemory;
    case TWCC_SEQERROR:
      return crSeqError;
    default:
      return crBadOperation;
  }
}

TW_FIX32 RealToFix32(long double v) {
  const vcl::Extended n = vcl::FAdd(vcl::FMul(v, 65536), 0.5L);
  // The unsigned casts keep the low 32 bits in two's complement, so a negative value gets the next
  // lower Whole and a Frac that counts up from it: low 0xFFFF8000 gives Whole -1 and Frac 32768,
  // which Fix32ToDouble reads as -0.5.
  const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(vcl::RoundHalfEven(n)));
  return TW_FIX32{static_cast<TW_INT16>(static_cast<std::uint16_t>(low >> 16)),
                  static_cast<TW_UINT16>(low & 0xFFFF)};
}

double Fix32ToDouble(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }

namespace {

// Whole + Frac / 65536 exactly: a 16-bit fraction has at most 16 decimal digits.
std::string Fix32Text(TW_FIX32 f) {
  // The halves are joined before the sign is split off, because Frac counts upwards even below
  // zero. Whole -2 with Frac 16384 gives n = -114688, so a >> 16 is 1, the low half 49152 gives
  // the digits 75, and the text is -1.75 with a point as separator.
  const std::int64_t n = static_cast<std::int64_t>(f.Whole) * 65536 + f.Frac;
  const std::uint64_t a = static_cast<std::uint64_t>(n < 0 ? -n : n);
  std::string digits = std::to_string((a & 0xFFFF) * 152587890625ULL);  // 10^16 / 2^16 = 5^16
  // The padding restores leading zeros that to_string drops: Frac 1 gives the 12 digits
  // 152587890625 and needs four zeros in front. The trimming below keeps one digit, so a whole
  // number still ends in a zero after the separator.
  digits.insert(0, 16 - digits.size(), '0');
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string text = n < 0 ? "-" : "";
  text += std::to_string(a >> 16);
  text += win::CurrentRegionalSettings().DecimalSeparator;
  return text + digits;
}

template <typename T>
T Read(const void* item) {
  // Copied bytewise because an item inside a packed container need not be aligned for T.
  T v;
  std::memcpy(&v, item, sizeof v);
  return v;
}

}  // namespace

std::string ItemText(TW_UINT16 itemType, const void* item) {
  switch (itemType) {
    case TWTY_INT8:
      return std::to_string(Read<std::int8_t>(item));
    case TWTY_INT16:
      return std::to_string(Read<std::int16_t>(item));
    case TWTY_INT32:
      return std::to_string(Read<std::int32_t>(item));
    case TWTY_UINT8:
      // The 8-bit types are promoted to int here, so they print as numbers and not as characters.
      return std::to_string(Read<std::uint8_t>(item));
    case TWTY_UINT16:
    case TWTY_BOOL:
      return std::to_string(Read<std::uint16_t>(item));
    case TWTY_UINT32:
      return std::to_string(Read<std::uint32_t>(item));
    case TWTY_FIX32:
      return Fix32Text(Read<TW_FIX32>(item));
    case TWTY_STR32:
    case TWTY_STR64:
    case TWTY_STR128:
    case TWTY_STR255: {
      const char* s = static_cast<const char*>(item);
      // The length is bounded by the item's size, since a text that fills its field has no NUL.
      return std::string(s, strnlen(s, TwainItemSize(itemType)));
    }
    default:
      return {};
  }
}

TTwainIdentity::TTwainIdentity() = default;

namespace {

// The one place that maps an index to a field. Null for an index outside 0 to 3 makes the getter
// return an empty text and the setter do nothing.
char* IdentityField(TW_IDENTITY& id, int index) {
  switch (index) {
    case 0:
      return id.Version.Info;
    case 1:
      return id.Manufacturer;
    case 2:
      return id.ProductFamily;
    case 3:
      return id.ProductName;
    default:
      return nullptr;
  }
}

}  // namespace

std::string TTwainIdentity::GetIdentityText(int index) const {
  const char* field = IdentityField(const_cast<TW_IDENTITY&>(identity_), index);
  return field ? std::string(field, strnlen(field, sizeof(TW_STR32))) : std::string();
}

void TTwainIdentity::SetIdentityText(int index, const std::string& text) {
  char* field = IdentityField(identity_, index);
  if (!field) return;
  // Clearing first leaves no tail of a longer earlier text. A text as long as the field or longer
  // is cut to fit and has no NUL, which GetIdentityText allows for.
  std::memset(field, 0, sizeof(TW_STR32));
  std::memcpy(field, text.data(), std::min(text.size(), sizeof(TW_STR32)));
}

}  // namespace twain
