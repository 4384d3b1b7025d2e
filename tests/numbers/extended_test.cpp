// Checked extended arithmetic: errors instead of infinities and NaNs, half-even rounding.
#include "platform/vcl/core/extended.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <string>

#include "platform/vcl/core/sysutils.h"

namespace {

// Both the type and the exact message must match. An exception of another type is not caught here
// and fails the test through the framework.
template <typename E>
void ExpectError(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    FAIL() << "no error, expected " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.Message, message);
  }
}

TEST(Extended, DivisionByZeroAndZeroByZero) {
  ExpectError<vcl::EZeroDivide>([] { vcl::FDiv(1, 0); }, "Floating point division by zero");
  ExpectError<vcl::EZeroDivide>([] { vcl::FDiv(-5, 0); }, "Floating point division by zero");
  // Zero by zero is an invalid operation, not a division by zero, so the numerator matters too
  // when the divisor is 0.
  ExpectError<vcl::EInvalidOp>([] { vcl::FDiv(0, 0); }, "Invalid floating point operation");
}

TEST(Extended, OverflowInsteadOfInfinity) {
  ExpectError<vcl::EOverflow>([] { vcl::FMul(LDBL_MAX, 2); }, "Floating point overflow");
  ExpectError<vcl::EOverflow>([] { vcl::FAdd(LDBL_MAX, LDBL_MAX); }, "Floating point overflow");
  ExpectError<vcl::EOverflow>([] { vcl::FSub(-LDBL_MAX, LDBL_MAX); }, "Floating point overflow");
  // Dividing by a half doubles the largest value, so a division can overflow without a zero
  // divisor.
  ExpectError<vcl::EOverflow>([] { vcl::FDiv(LDBL_MAX, 0.5L); }, "Floating point overflow");
  // 1e400 fits the extended range but lies above the double limit of about 1.8e308, so it is the
  // narrowing that must raise the error.
  ExpectError<vcl::EOverflow>([] { vcl::ToDouble(1e400L); }, "Floating point overflow");
}

TEST(Extended, KeepsSixtyFourSignificantBits) {
  // 2^53 + 1 is lost in double precision, kept in extended.
  EXPECT_EQ(vcl::FAdd(9007199254740992.0L, 1), 9007199254740993.0L);
  // Near 2^64 the extended values are 2 apart. 2^64 + 1 is halfway between two of them and goes to
  // the even one, 2^64, which leaves a difference of 0.
  EXPECT_EQ(vcl::FSub(vcl::FAdd(18446744073709551616.0L, 1), 18446744073709551616.0L), 0)
      << "2^64 + 1 needs 65 bits: rounded to even";
  // The quotient 2.2666... has no exact binary form, yet its rounded value times 7.5 must round
  // back to exactly 17.
  EXPECT_EQ(vcl::FDiv(17, 7.5L) * 7.5L, 17);
}

struct RoundCase {
  long double x;
  std::int64_t expected;
};

TEST(Extended, RoundsHalfToEven) {
  // Ties go to the even neighbour, so 1.5 and 2.5 both give 2, while 2.5001 is past the tie and
  // gives 3. The last two rows are the ends of the int64 range, which must still convert.
  const RoundCase cases[] = {{0.5L, 0},
                             {1.5L, 2},
                             {2.5L, 2},
                             {-0.5L, 0},
                             {-1.5L, -2},
                             {-2.5L, -2},
                             {2.4999L, 2},
                             {2.5001L, 3},
                             {-7.7L, -8},
                             {19660800.5L, 19660800},
                             {-9223372036854775808.0L, INT64_MIN},
                             {9223372036854775807.0L, INT64_MAX}};
  for (const RoundCase& c : cases) EXPECT_EQ(vcl::RoundHalfEven(c.x), c.expected) << c.x;
}

TEST(Extended, RoundingOutsideInt64IsInvalid) {
  // The first value is 2^63, one more than INT64_MAX. The second is 2048 below INT64_MIN, since
  // -2^63 itself is still valid.
  for (long double x : {9223372036854775808.0L, -9223372036854777856.0L, 1e30L}) {
    ExpectError<vcl::EInvalidOp>([x] { vcl::RoundHalfEven(x); },
                                 "Invalid floating point operation");
  }
}

TEST(Extended, IsWholeWithoutTolerance) {
  EXPECT_TRUE(vcl::IsWhole(12));
  EXPECT_TRUE(vcl::IsWhole(-3));
  EXPECT_TRUE(vcl::IsWhole(1e30L)) << "no integer conversion, so no range error";
  // The nearest extended value to this literal is 1 + 2^-63, the first one above 1. A double would
  // round it to 1 and the check would fail.
  EXPECT_FALSE(vcl::IsWhole(1.0000000000000000001L));
  EXPECT_FALSE(vcl::IsWhole(0.5L));
}

}  // namespace
