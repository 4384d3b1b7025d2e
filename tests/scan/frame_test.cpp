// The frame arithmetic of a scan request, up to the TW_FIX32 values that reach the source.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/win/regional.h"
#include "station/core/scanserver_frame.h"

namespace {

// Holds the two halves of a TW_FIX32 as plain ints, so a fraction up to 65535 stays positive next
// to a signed whole part. The value is whole + frac/65536, so -0.25 appears as (-1, 49152).
struct Fix {
  int whole;
  int frac;
  bool operator==(const Fix&) const = default;
};

// Rows are filled by position. A passing row stops after frame and leaves error null; a failing
// row gives {} for frame, then the expected error type and text.
struct FrameCase {
  const char* name;
  const char* area;
  int kind;
  double pw, ph;
  char separator;
  std::vector<Fix> frame;                 // Left, Top, Right, Bottom; empty when it fails
  const std::type_info* error = nullptr;  // else the error and its message
  const char* message = "";
};

// Lets gtest print a mismatching vector of Fix as readable pairs.
std::ostream& operator<<(std::ostream& os, const Fix& f) {
  return os << "(" << f.whole << "," << f.frac << ")";
}
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

const std::type_info& kConvert = typeid(vcl::EConvertError);
const std::type_info& kZero = typeid(vcl::EZeroDivide);
const std::type_info& kInvalid = typeid(vcl::EInvalidOp);
const std::type_info& kOverflow = typeid(vcl::EOverflow);
constexpr const char* kZeroText = "Floating point division by zero";
constexpr const char* kInvalidText = "Invalid floating point operation";
constexpr const char* kOverflowText = "Floating point overflow";

const FrameCase kCases[] = {
    {"Kind0", "1|2|3|4", 0, 8.5, 14, '.', {{1, 0}, {2, 0}, {3, 0}, {4, 0}}},
    {"Kind1", "1|2|3|4", 1, 8.5, 14, '.', {{1, 0}, {2, 0}, {2, 17477}, {2, 21846}}},
    {"Kind2", "1|2|3|4", 2, 8.5, 14, '.', {{1, 0}, {2, 0}, {2, 0}, {2, 0}}},
    // Width and height differ, so a right edge and a bottom edge taken for each other show.
    {"Kind0Oblong", "1|2|4|7", 0, 8.5, 14, '.', {{1, 0}, {2, 0}, {4, 0}, {7, 0}}},
    {"Kind1Oblong", "1|2|4|7", 1, 8.5, 14, '.', {{1, 0}, {2, 0}, {3, 26215}, {5, 54614}}},
    {"Kind2Oblong", "1|2|4|7", 2, 8.5, 14, '.', {{1, 0}, {2, 0}, {3, 0}, {5, 0}}},
    {"Kind1FromOriginIsKind0", "0|0|5|7", 1, 8.5, 14, '.', {{0, 0}, {0, 0}, {5, 0}, {7, 0}}},
    {"FractionsRoundUpward",
     "0.1|-0.25|1|1",
     0,
     0,
     0,
     '.',
     {{0, 6554}, {-1, 49152}, {1, 0}, {1, 0}}},
    {"CommaRegion", "0,5|1|8|11", 0, 0, 0, ',', {{0, 32768}, {1, 0}, {8, 0}, {11, 0}}},
    {"WholePartWraps", "40000|0|1|1", 0, 0, 0, '.', {{40000 - 65536, 0}, {0, 0}, {1, 0}, {1, 0}}},
    {"Kind1LeftAtWidth", "8.5|2|3|4", 1, 8.5, 14, '.', {}, &kZero, kZeroText},
    {"Kind1NoWidthFromZero", "0|2|3|4", 1, 0, 14, '.', {}, &kInvalid, kInvalidText},
    {"Kind1RightDividedBeforeBottom", "8.5|14|3|14", 1, 8.5, 14, '.', {}, &kZero, kZeroText},
    {"Kind1BottomZeroOverZero", "1|14|3|14", 1, 8.5, 14, '.', {}, &kInvalid, kInvalidText},
    {"PointRefusedInCommaRegionKind0",
     "0.5|1|8|11",
     0,
     8.5,
     14,
     ',',
     {},
     &kConvert,
     "'0.5' is not a valid floating point value"},
    {"PointRefusedInCommaRegionKind1",
     "0.5|1|8|11",
     1,
     8.5,
     14,
     ',',
     {},
     &kConvert,
     "'0.5' is not a valid floating point value"},
    {"PointRefusedInCommaRegionKind2",
     "0.5|1|8|11",
     2,
     8.5,
     14,
     ',',
     {},
     &kConvert,
     "'0.5' is not a valid floating point value"},
    {"MissingFieldKind0",
     "1|2|3",
     0,
     8.5,
     14,
     '.',
     {},
     &kConvert,
     "'' is not a valid floating point value"},
    {"MissingFieldKind1",
     "1|2|3",
     1,
     8.5,
     14,
     '.',
     {},
     &kConvert,
     "'' is not a valid floating point value"},
    {"FirstBadFieldKind0",
     "a|b|c|d",
     0,
     8.5,
     14,
     '.',
     {},
     &kConvert,
     "'a' is not a valid floating point value"},
    {"FirstBadFieldKind1ReadsRightFirst",
     "a|b|c|d",
     1,
     8.5,
     14,
     '.',
     {},
     &kConvert,
     "'c' is not a valid floating point value"},
    {"BeyondDouble", "1e400|0|1|1", 0, 0, 0, '.', {}, &kOverflow, kOverflowText},
    {"Kind1ProductOverflows", "0|0|1e4900|1", 1, 1e300, 14, '.', {}, &kOverflow, kOverflowText},
    {"BeyondFix32Range", "1e300|0|1|1", 0, 0, 0, '.', {}, &kInvalid, kInvalidText},
};

class FrameTest : public ::testing::TestWithParam<FrameCase> {
 protected:
  // The separator override outlives the test body, so it is removed here even when an assertion or
  // an early return ended the case.
  void TearDown() override { win::SetRegionalOverride(std::nullopt); }
};

TEST_P(FrameTest, AreaTextToFix32Frame) {
  const FrameCase& c = GetParam();
  win::RegionalSettings region;
  region.DecimalSeparator = c.separator;
  // Must be in place before the area text is parsed, because the separator decides whether "0.5"
  // or "0,5" is a number.
  win::SetRegionalOverride(region);
  std::vector<Fix> got;
  try {
    // As the set-up does it: the frame, then each value as the source receives it.
    const scanserver::ScanFrame f =
        scanserver::ComputeScanFrame(c.area, static_cast<std::uint8_t>(c.kind), c.pw, c.ph);
    // Same order as the expected frame: Left, Top, Right, Bottom.
    for (double v : {f.Left, f.Top, f.Right, f.Bottom}) {
      const TW_FIX32 x = twain::RealToFix32(v);
      got.push_back({x.Whole, x.Frac});
    }
  } catch (const vcl::Exception& e) {
    // The assertion ends the case here, before the next line would dereference a null error
    // pointer.
    ASSERT_NE(c.error, nullptr) << "unexpected " << e.Message;
    // Compares the exact dynamic type, so an exception class derived from the expected one does
    // not pass.
    EXPECT_EQ(typeid(e), *c.error) << e.Message;
    EXPECT_EQ(e.Message, c.message);
    // An expected failure ends here, since got may be empty or only partly filled.
    return;
  }
  // Reached only when nothing was thrown, so a row that names an error fails here.
  EXPECT_EQ(c.error, nullptr) << "no error";
  EXPECT_EQ(got, c.frame);
}

// The row name becomes part of the test name, so it must be unique and limited to characters gtest
// accepts.
INSTANTIATE_TEST_SUITE_P(Areas, FrameTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
