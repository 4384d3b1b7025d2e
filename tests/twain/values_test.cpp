// The component's pure conversions: reals to TW_FIX32, item texts, result codes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/win/regional.h"

namespace {

// Checks the pure conversions against expected values, with no window or source manager involved.
// Reals are split into the two parts of a TW_FIX32, raw item bytes become text through ItemText,
// and condition codes, file formats and identity texts are mapped or cut to size. The decimal
// separator is state shared by the whole process, so the ItemTextTest fixture overrides it where a
// test needs one and clears the override in TearDown.
struct FixCase {
  long double v;
  TW_INT16 whole;
  TW_UINT16 frac;
};

// The expected parts follow from v * 65536 + 0.5 rounded to the nearest integer, ties to even, and
// then split so that frac is not negative. For -0.25 the sum is -16383.5, which goes to -16384 =
// -1 * 65536 + 49152. For 0.1 it is 6554.1, which gives 6554.
TEST(RealToFix32, RoundsTheSumHalfToEven) {
  // clang-format off
  const FixCase cases[] = {
      {0.1L, 0, 6554},
      {-0.25L, -1, 49152},
      {300, 300, 0},
      {-5, -5, 0},
      {0, 0, 0},
      {200.5L, 200, 32768},
      // frame values of the WIA kind
      {17 / 7.5L, 2, 17477},
      {28 / 12.0L, 2, 21846},
      {1 / 65536.0L, 0, 2},    // k = 1 (odd): 1.5 goes to 2
      {2 / 65536.0L, 0, 2},    // k = 2 (even): 2.5 goes to 2
      {40000, -25536, 0},      // the whole part wraps modulo 65536
      {-40000, 25536, 0},
  };
  // clang-format on
  for (const FixCase& c : cases) {
    const TW_FIX32 f = twain::RealToFix32(c.v);
    EXPECT_EQ(f.Whole, c.whole) << static_cast<double>(c.v);
    EXPECT_EQ(f.Frac, c.frac) << static_cast<double>(c.v);
  }
}

// The scaled value has to fit a signed 64-bit integer, about 9.22e18 at most. 1e14 * 65536 is
// about 6.55e18 and passes; 1e15 * 65536 is about 6.55e19 and throws.
TEST(RealToFix32, ValueBeyondInt64IsAnInvalidOperation) {
  EXPECT_NO_THROW(twain::RealToFix32(1e14L));
  try {
    twain::RealToFix32(1e15L);
    FAIL();
  } catch (const vcl::EInvalidOp& e) {
    EXPECT_EQ(e.Message, "Invalid floating point operation");
  }
}

class ItemTextTest : public ::testing::Test {
 protected:
  void SetSeparator(char c) {
    win::RegionalSettings s;
    s.DecimalSeparator = c;
    win::SetRegionalOverride(s);
  }
  void TearDown() override { win::SetRegionalOverride(std::nullopt); }
  template <typename T>
  std::string Text(TW_UINT16 type, T v) {
    // ItemText reads raw memory, so the value is copied in byte by byte and followed by zeros. T
    // may not be larger than 16 bytes.
    unsigned char bytes[16] = {};
    std::memcpy(bytes, &v, sizeof v);
    return twain::ItemText(type, bytes);
  }
};

TEST_F(ItemTextTest, IntegersInDecimal) {
  EXPECT_EQ(Text<std::int8_t>(TWTY_INT8, -5), "-5");
  EXPECT_EQ(Text<std::uint8_t>(TWTY_UINT8, 200), "200");
  EXPECT_EQ(Text<std::int16_t>(TWTY_INT16, -300), "-300");
  EXPECT_EQ(Text<std::uint16_t>(TWTY_UINT16, 65535), "65535");
  EXPECT_EQ(Text<std::int32_t>(TWTY_INT32, INT32_MIN), "-2147483648");
  EXPECT_EQ(Text<std::uint32_t>(TWTY_UINT32, 4294967295u), "4294967295");
  EXPECT_EQ(Text<std::uint16_t>(TWTY_BOOL, 1), "1");
}

// One step of Frac is 1/65536, which takes 16 decimals, so the text can be exact. The fraction
// adds to the whole part even below zero: -1 and 49152 mean -1 + 0.75, shown as -0.25.
TEST_F(ItemTextTest, Fix32ExactWithTheRegionalSeparator) {
  SetSeparator('.');
  const std::pair<TW_FIX32, const char*> cases[] = {
      {{300, 0}, "300.0"},
      {{200, 32768}, "200.5"},
      {{-1, 49152}, "-0.25"},
      {{-1, 0}, "-1.0"},
      {{0, 6554}, "0.100006103515625"},
      {{0, 1}, "0.0000152587890625"},
      {{-32768, 0}, "-32768.0"},
      {{32767, 65535}, "32767.9999847412109375"},
  };
  for (const auto& [f, text] : cases) EXPECT_EQ(Text(TWTY_FIX32, f), text);
  SetSeparator(',');
  EXPECT_EQ(Text(TWTY_FIX32, TW_FIX32{300, 0}), "300,0");
  EXPECT_EQ(Text(TWTY_FIX32, TW_FIX32{-1, 49152}), "-0,25");
}

TEST_F(ItemTextTest, Fix32TextReadsBack) {
  SetSeparator(',');
  for (const TW_FIX32 f : {TW_FIX32{0, 6554}, TW_FIX32{-3, 1}, TW_FIX32{1200, 65535}}) {
    // Exact equality is fair here because 32 bits fit a long double without rounding. StrToFloat
    // must accept the same comma that ItemText wrote.
    EXPECT_EQ(vcl::StrToFloat(Text(TWTY_FIX32, f)), f.Whole + f.Frac / 65536.0L);
  }
}

TEST_F(ItemTextTest, StringsUpToTheirNulAndOthersEmpty) {
  char str32[34] = "Flatbed";
  EXPECT_EQ(twain::ItemText(TWTY_STR32, str32), "Flatbed");
  char full[34];
  std::memset(full, 'x', sizeof full);  // no NUL: all 34 bytes
  EXPECT_EQ(twain::ItemText(TWTY_STR32, full), std::string(34, 'x'));
  char str255[256] = {};
  std::memset(str255, 'y', 255);
  EXPECT_EQ(twain::ItemText(TWTY_STR255, str255), std::string(255, 'y'));
  const TW_FRAME frame{{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  // A structured type and an unknown type number both give an empty text rather than an error.
  EXPECT_EQ(twain::ItemText(TWTY_FRAME, &frame), "");
  EXPECT_EQ(twain::ItemText(0x0123, &frame), "");
}

// Four conditions have a code of their own; the others listed, TWCC_SUCCESS among them, share 2.
TEST(CapabilityRet, FromConditionCodes) {
  const std::pair<TW_UINT16, int> cases[] = {
      {TWCC_CAPUNSUPPORTED, 1}, {TWCC_CAPSEQERROR, 3}, {TWCC_LOWMEMORY, 4},
      {TWCC_SEQERROR, 5},       {TWCC_BADCAP, 2},      {TWCC_BUMMER, 2},
      {TWCC_BADVALUE, 2},       {TWCC_SUCCESS, 2},     {TWCC_CAPBADOPERATION, 2}};
  for (const auto& [cc, code] : cases) EXPECT_EQ(twain::CapabilityRetFromCondition(cc), code) << cc;
}

TEST(TwainFormat, ValuesAreTheFileFormatCodes) {
  EXPECT_EQ(static_cast<int>(twain::TTwainFormat::tfBMP), TWFF_BMP);
  EXPECT_EQ(static_cast<int>(twain::TTwainFormat::tfJPEG), TWFF_JFIF);
  EXPECT_EQ(twain::FormatFromTwff(TWFF_JFIF), twain::TTwainFormat::tfJPEG);
  EXPECT_EQ(twain::FormatFromTwff(77), twain::TTwainFormat::tfUnknown);
}

TEST(TwainIdentity, TextsAreCutToTheField) {
  twain::TTwainIdentity id;
  // 40 characters are cut to the 34 the field holds. A text number without a field, such as 9,
  // reads as empty.
  id.SetIdentityText(3, std::string(40, 'n'));
  EXPECT_EQ(id.GetIdentityText(3), std::string(34, 'n'));
  id.SetIdentityText(2, "Family");
  EXPECT_EQ(id.GetIdentityText(2), "Family");
  EXPECT_EQ(id.GetIdentityText(9), "");
}

}  // namespace
