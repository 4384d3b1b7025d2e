// StrToFloat: the regional separator only, blanks, sign and exponent; everything else refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/vcl/core/sysutils.h"
#include "platform/win/regional.h"

namespace {

// Holds a decimal separator in force for one test body, so the result does not depend on the
// machine's regional settings. The other settings keep the defaults of RegionalSettings.
class RegionalSeparator {
 public:
  explicit RegionalSeparator(char sep) {
    win::RegionalSettings s;
    s.DecimalSeparator = sep;
    win::SetRegionalOverride(s);
  }
  // This clears the override and does not bring back an earlier one, so nested guards would leave
  // the outer one without its separator.
  ~RegionalSeparator() { win::SetRegionalOverride(std::nullopt); }
};

struct ReadCase {
  char separator;
  const char* text;
  long double value;
};

class StrToFloatReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StrToFloatReads, Value) {
  const ReadCase& c = GetParam();
  RegionalSeparator sep(c.separator);
  // The comparison has no tolerance: 1.5E-2 must give the same extended value as the literal
  // 0.015L, to the last bit.
  EXPECT_EQ(vcl::StrToFloat(c.text), c.value) << "'" << c.text << "'";
}

// One side of the separator may lack digits, as in ".5" and "5.". A value too small for the type,
// 1e-6000, reads as 0 and is no error.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToFloatReads,
    ::testing::Values(ReadCase{'.', "1.5", 1.5L}, ReadCase{'.', "  1.5  ", 1.5L},
                      ReadCase{'.', "+2", 2}, ReadCase{'.', "-0.25", -0.25L},
                      ReadCase{'.', "1e3", 1000}, ReadCase{'.', "1.5E-2", 0.015L},
                      ReadCase{'.', " -3.5e+1 ", -35}, ReadCase{'.', ".5", 0.5L},
                      ReadCase{'.', "5.", 5}, ReadCase{'.', "007", 7}, ReadCase{'.', "1e-6000", 0},
                      // Read in extended precision, not through a double.
                      ReadCase{'.', "9007199254740993", 9007199254740993.0L},
                      ReadCase{',', "0,5", 0.5L}, ReadCase{',', " 200,5 ", 200.5L}));

struct BadCase {
  char separator;
  const char* text;
};

class StrToFloatRefuses : public ::testing::TestWithParam<BadCase> {};

// The message quotes the text as it was passed, blanks included, so three blanks appear as three
// blanks between the quotes.
TEST_P(StrToFloatRefuses, WithTheClassLibraryMessage) {
  const BadCase& c = GetParam();
  RegionalSeparator sep(c.separator);
  try {
    vcl::StrToFloat(c.text);
    FAIL() << "'" << c.text << "' was read";
  } catch (const vcl::EConvertError& e) {
    EXPECT_EQ(e.Message, std::string("'") + c.text + "' is not a valid floating point value");
  }
}

// The C library's strtold accepts inf, nan, 0x10 and a leading tab, so these rows fail if the text
// is simply handed to it. Unlike 1e-6000, the too large 1e99999 is refused. A separator needs a
// digit on at least one side, and the point is refused when the comma is set.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToFloatRefuses,
    ::testing::Values(BadCase{'.', ""}, BadCase{'.', "   "}, BadCase{'.', "abc"},
                      BadCase{'.', "1,5"}, BadCase{'.', "1.5.2"}, BadCase{'.', "1e"},
                      BadCase{'.', "e5"}, BadCase{'.', "1 5"}, BadCase{'.', "--1"},
                      BadCase{'.', "+-1"}, BadCase{'.', "1.5x"}, BadCase{'.', "inf"},
                      BadCase{'.', "nan"}, BadCase{'.', "0x10"}, BadCase{'.', "1e99999"},
                      BadCase{'.', "\t1"}, BadCase{'.', "."}, BadCase{'.', "-"},
                      BadCase{',', "0.5"}, BadCase{',', "1,5,"}));

}  // namespace
