#include "platform/vcl/core/extended.h"

#include <cfloat>
#include <cmath>

#include "platform/vcl/core/sysutils.h"

namespace vcl {

namespace {

constexpr const char* kZeroDivide = "Floating point division by zero";
constexpr const char* kInvalidOp = "Invalid floating point operation";
constexpr const char* kOverflow = "Floating point overflow";

// Turns a result that left the finite range into the error the class library raises.
Extended Checked(Extended r) {
  if (std::isnan(r)) throw EInvalidOp(kInvalidOp);
  if (std::isinf(r)) throw EOverflow(kOverflow);
  return r;
}

void CheckOperands(Extended a, Extended b) {
  if (!std::isfinite(a) || !std::isfinite(b)) throw EInvalidOp(kInvalidOp);
}

}  // namespace

Extended FAdd(Extended a, Extended b) {
  CheckOperands(a, b);
  return Checked(a + b);
}

Extended FSub(Extended a, Extended b) {
  CheckOperands(a, b);
  return Checked(a - b);
}

Extended FMul(Extended a, Extended b) {
  CheckOperands(a, b);
  return Checked(a * b);
}

Extended FDiv(Extended a, Extended b) {
  CheckOperands(a, b);
  if (b == 0) {
    if (a == 0) throw EInvalidOp(kInvalidOp);
    throw EZeroDivide(kZeroDivide);
  }
  return Checked(a / b);
}

std::int64_t RoundHalfEven(Extended x) {
  if (!std::isfinite(x)) throw EInvalidOp(kInvalidOp);
  // nearbyintl follows the current rounding mode, which is to nearest (ties to even).
  const Extended r = std::nearbyintl(x);
  // -2^63 is representable; 2^63 is the first value past the range.
  constexpr Extended kLimit = 9223372036854775808.0L;
  if (r < -kLimit || r >= kLimit) throw EInvalidOp(kInvalidOp);
  return static_cast<std::int64_t>(r);
}

bool IsWhole(Extended x) { return std::isfinite(x) && std::nearbyintl(x) == x; }

double ToDouble(Extended x) {
  if (!std::isfinite(x)) throw EInvalidOp(kInvalidOp);
  const double d = static_cast<double>(x);
  if (std::isinf(d)) throw EOverflow(kOverflow);
  return d;
}

}  // namespace vcl
