// FloatToStr: general format with at most 15 significant digits.
#include <charconv>
#include <cmath>
#include <string>

#include "platform/vcl/core/sysutils.h"
#include "platform/win/regional.h"

namespace vcl {

namespace {

// The significant digits of |x| (no trailing zeros) and e, so that |x| = 0.digits x 10^e.
struct Decimal {
  std::string digits;
  int e = 0;
};

Decimal ToDecimal(double x) {
  // to_chars is exact and ignores the C locale: d.ddddddddddddddddde±XX, 18 digits.
  char buf[48];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, 17);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t epos = text.find('e');
  std::string digits;
  digits += text[0];
  digits.append(text.substr(2, epos - 2));
  int exponent = 0;
  std::from_chars(text.data() + epos + (text[epos + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  int e = exponent + 1;
  // Then to 15 digits, a first dropped digit of 5 or more rounding up.
  const bool up = digits[15] >= '5';
  digits.resize(15);
  if (up) {
    int i = 14;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++e;
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return {digits, e};
}

std::string Fixed(const Decimal& d, char sep) {
  std::string r;
  if (d.e > 0) {
    const std::size_t whole = static_cast<std::size_t>(d.e);
    r = d.digits.substr(0, whole);
    if (r.size() < whole) r.append(whole - r.size(), '0');
    if (d.digits.size() > whole) {
      r += sep;
      r += d.digits.substr(whole);
    }
  } else {
    r = "0";
    r += sep;
    r.append(static_cast<std::size_t>(-d.e), '0');
    r += d.digits;
  }
  return r;
}

std::string Scientific(const Decimal& d, char sep) {
  std::string r(1, d.digits[0]);
  if (d.digits.size() > 1) {
    r += sep;
    r += d.digits.substr(1);
  }
  r += 'E';
  const int p = d.e - 1;
  if (p < 0) r += '-';
  r += std::to_string(p < 0 ? -p : p);
  return r;
}

}  // namespace

std::string FloatToStr(double x) {
  if (std::isnan(x)) return "NAN";
  if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
  if (x == 0) return "0";
  const char sep = win::CurrentRegionalSettings().DecimalSeparator;
  const Decimal d = ToDecimal(x);
  std::string r = x < 0 ? "-" : "";
  r += (d.e >= -3 && d.e <= 15) ? Fixed(d, sep) : Scientific(d, sep);
  return r;
}

}  // namespace vcl
