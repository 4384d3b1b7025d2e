// Extended-precision real arithmetic (x86-64 long double: 64-bit significand, results
// rounded to nearest, an exact half to even). Errors are exceptions instead of infinities or
// NaNs: EZeroDivide "Floating point division by zero", EInvalidOp "Invalid floating point
// operation" (0 / 0, a NaN, an integer out of the int64 range), EOverflow "Floating point
// overflow". Any thread.
#pragma once

#include <cstdint>

namespace vcl {

using Extended = long double;

Extended FAdd(Extended a, Extended b);
Extended FSub(Extended a, Extended b);
Extended FMul(Extended a, Extended b);
Extended FDiv(Extended a, Extended b);

// The nearest integer, an exact half to the even one; EInvalidOp outside the int64 range.
std::int64_t RoundHalfEven(Extended x);
// True when x equals its nearest whole number exactly.
bool IsWhole(Extended x);
// To double precision (rounded to nearest); EOverflow beyond the range of a double.
double ToDouble(Extended x);

}  // namespace vcl
