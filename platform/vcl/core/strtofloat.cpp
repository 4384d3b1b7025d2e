// StrToFloat: the class library's reading of a real with the regional decimal separator.
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <string>

#include "platform/vcl/core/sysutils.h"
#include "platform/win/regional.h"

namespace vcl {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Rewrites a text of the form [blanks][sign]digits[sep digits][(E|e)[sign]digits][blanks]
// into the plain form of the C locale ('.' as the point); false for anything else.
bool Canonical(std::string_view s, char separator, std::string& out) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;
  std::size_t end = n;
  while (end > i && s[end - 1] == ' ') --end;
  if (i < end && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') out += '-';
    ++i;
  }
  std::size_t digits = 0;
  for (; i < end && IsDigit(s[i]); ++i, ++digits) out += s[i];
  if (i < end && s[i] == separator) {
    out += '.';
    for (++i; i < end && IsDigit(s[i]); ++i, ++digits) out += s[i];
  }
  if (digits == 0) return false;
  if (i < end && (s[i] == 'E' || s[i] == 'e')) {
    out += 'e';
    ++i;
    if (i < end && (s[i] == '+' || s[i] == '-')) {
      if (s[i] == '-') out += '-';
      ++i;
    }
    std::size_t expDigits = 0;
    for (; i < end && IsDigit(s[i]); ++i, ++expDigits) out += s[i];
    if (expDigits == 0) return false;
  }
  return i == end;
}

}  // namespace

long double StrToFloat(std::string_view s) {
  const char separator = win::CurrentRegionalSettings().DecimalSeparator;
  std::string plain;
  long double value = 0;
  if (Canonical(s, separator, plain)) {
    // The C locale's reader, never the global locale (Qt sets that from the environment).
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    value = strtold_l(plain.c_str(), &end, c);
    // A value beyond the extended range is not a valid number; an underflow reads as 0 or a
    // denormal, as the reader gives it.
    if (end == plain.c_str() + plain.size() && std::isfinite(value)) return value;
  }
  throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
}

}  // namespace vcl
