// Texts of numbers: FloatToStr, the scan id, IntToStr, the integer rule, casing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/vcl/core/sysutils.h"
#include "station/core/scanjob.h"
#include "tests/support/core_state.h"

namespace {

// The tables and cases here fix the exact texts of numbers and the strings accepted as integers.
// Each float row is formatted twice, once per decimal separator, and the scan id cases build on
// the same number text, so they follow the regional separator too. Integer rows pair a string with
// its value or with nullopt when it must be refused.
struct FloatCase {
  double value;
  const char* dot;    // with '.' as the decimal separator
  const char* comma;  // with ','
};

// At most 15 significant digits are kept and trailing zeros are cut, so 1234567890123456 ends in
// ...346E15. Fixed notation holds up to 15 digits before the separator; 1e15 would need 16 and
// turns scientific. Negative zero loses its sign.
const FloatCase kFloatCases[] = {
    {0.0, "0", "0"},
    {-0.0, "0", "0"},
    {8.5, "8.5", "8,5"},
    {11.0, "11", "11"},
    {-8.5, "-8.5", "-8,5"},
    // The fixed-point value nearest to 8.27: all 15 significant digits.
    {541983.0 / 65536.0, "8.27000427246094", "8,27000427246094"},
    {0.1, "0.1", "0,1"},
    {1.0 / 3.0, "0.333333333333333", "0,333333333333333"},
    {2.0 / 3.0, "0.666666666666667", "0,666666666666667"},
    {0.0001, "0.0001", "0,0001"},  // exponent -3: still fixed
    {0.00001, "1E-5", "1E-5"},     // below: scientific, no separator without decimals
    {0.000012345, "1.2345E-5", "1,2345E-5"},
    {-0.000012345, "-1.2345E-5", "-1,2345E-5"},
    {123456789012345.0, "123456789012345", "123456789012345"},  // 15 digits before
    {1e15, "1E15", "1E15"},
    {1234567890123456.0, "1.23456789012346E15", "1,23456789012346E15"},
    {1e100, "1E100", "1E100"},
    {-2.5e-300, "-2.5E-300", "-2,5E-300"},
    {0.9999999999999999, "1", "1"},  // rounding carries into a new digit
    {99999.99999999999, "100000", "100000"},
    {100.0, "100", "100"},  // zeros added before the separator
    {12345678901234.5, "12345678901234.5", "12345678901234,5"},
    {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324", "4,94065645841247E-324"},
};

TEST(FloatToStr, GeneralFormatWithEitherSeparator) {
  for (const FloatCase& c : kFloatCases) {
    {
      // The inner braces end this setting before the comma setting begins.
      testsupport::ScopedRegional dot('.');
      EXPECT_EQ(vcl::FloatToStr(c.value), c.dot) << "value " << c.dot;
    }
    {
      testsupport::ScopedRegional comma(',');
      EXPECT_EQ(vcl::FloatToStr(c.value), c.comma) << "value " << c.dot;
    }
  }
}

TEST(FloatToStr, NonFiniteValuesHaveTexts) {
  EXPECT_EQ(vcl::FloatToStr(std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(vcl::FloatToStr(std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(vcl::FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
}

TEST(ScanIdText, ExamplesOfFifteenthJanuary2024) {
  testsupport::ScopedRegional dot('.');
  // 13:45:12.345 is 49512.345 s, and divided by 86400 that is 0.57305954861. Five digits before
  // the point leave ten decimals, hence .5730595486.
  EXPECT_EQ(scanserver::ScanIdText(vcl::EncodeDateTime(2024, 1, 15, 13, 45, 12, 345)),
            "45306.5730595486");
  EXPECT_EQ(scanserver::ScanIdText(vcl::EncodeDateTime(2024, 1, 15, 12, 0, 0, 0)), "45306.5");
  EXPECT_EQ(scanserver::ScanIdText(vcl::EncodeDateTime(2024, 1, 15, 0, 0, 0, 0)), "45306");
  EXPECT_EQ(scanserver::ScanIdText(0), "0");
  testsupport::ScopedRegional comma(',');
  EXPECT_EQ(scanserver::ScanIdText(vcl::EncodeDateTime(2024, 1, 15, 12, 0, 0, 0)), "45306,5");
}

TEST(ScanIdText, EveryMillisecondOfADayHasItsOwnText) {
  testsupport::ScopedRegional dot('.');
  // This is day 99999, the last with five digits before the point. One millisecond is about
  // 1.16E-8 of a day, so ten decimals still tell neighbours apart.
  const vcl::TDateTime day = vcl::EncodeDateTime(2173, 10, 13, 0, 0, 0, 0);
  std::string previous;
  // Steps of 997 ms give about 86,660 samples with changing millisecond parts. Real neighbours,
  // one millisecond apart, are compared after the loop.
  for (int ms = 0; ms < 86400000; ms += 997) {  // a walk across the day, late date included
    const vcl::TDateTime t = day + ms / 86400000.0;
    const std::string text = scanserver::ScanIdText(t);
    ASSERT_NE(text, previous) << ms;
    ASSERT_LE(text.size(), 16u) << text;  // five digits, the point, at most ten decimals
    previous = text;
  }
  EXPECT_NE(scanserver::ScanIdText(vcl::EncodeDateTime(2024, 1, 15, 13, 45, 12, 345)),
            scanserver::ScanIdText(vcl::EncodeDateTime(2024, 1, 15, 13, 45, 12, 346)));
}

TEST(IntToStr, Decimal) {
  EXPECT_EQ(vcl::IntToStr(0), "0");
  EXPECT_EQ(vcl::IntToStr(-5), "-5");
  // The smallest 64-bit value has no positive counterpart, so a conversion that negates first
  // would overflow.
  EXPECT_EQ(vcl::IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(vcl::IntToStr(2147483647), "2147483647");
}

struct IntCase {
  const char* text;
  std::optional<std::int32_t> value;
};

// Spaces may lead but not trail, and a tab is refused. Hexadecimal after $, x or 0x fills a 32-bit
// pattern: $12C is 256 + 32 + 12 = 300, $FFFFFFFF is -1 and with a minus sign 1, while $100000000
// needs a 33rd bit. Leading zeros are harmless, and 0300 stays decimal.
const IntCase kIntCases[] = {
    {"300", 300},
    {"  300", 300},
    {"+300", 300},
    {"$12C", 300},
    {"0x12c", 300},
    {"0X12C", 300},
    {"x12c", 300},
    {"X12C", 300},
    {"-5", -5},
    {"0", 0},
    {"-0", 0},
    {"0300", 300},
    {"$FFFFFFFF", -1},
    {"-$FFFFFFFF", 1},
    {"$0000000000012C", 300},
    {"$80000000", std::numeric_limits<std::int32_t>::min()},
    {"2147483647", 2147483647},
    {"-2147483648", std::numeric_limits<std::int32_t>::min()},
    {"300 ", std::nullopt},
    {"300.0", std::nullopt},
    {"abc", std::nullopt},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"$100000000", std::nullopt},
    {"\t300", std::nullopt},
    {"3,00", std::nullopt},
    {"+-3", std::nullopt},
    {"$-3", std::nullopt},
    {"$G", std::nullopt},
    {"99999999999999999999", std::nullopt},
};

TEST(TryStrToInt, IntegerRule) {
  for (const IntCase& c : kIntCases) {
    // Comparing optionals keeps a valid 0 apart from a refused text.
    EXPECT_EQ(vcl::TryStrToInt(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(Casing, OnlyAsciiLettersChange) {
  // In Latin-1 the bytes E4 and C4 are a small and a capital letter of one pair, so a locale-aware
  // conversion could change them; they must stay as they are.
  const std::string mixed = "aZ09;\xe4\xc4\xff-mM";
  EXPECT_EQ(vcl::UpperCase(mixed), "AZ09;\xe4\xc4\xff-MM");
  EXPECT_EQ(vcl::LowerCase(mixed), "az09;\xe4\xc4\xff-mm");
  // The explicit length keeps the NUL inside the string, and the letter after it must be converted
  // as well.
  EXPECT_EQ(vcl::UpperCase(std::string("a\0b", 3)), std::string("A\0B", 3));
}

}  // namespace
