// Texts, integers and file names of the class library.
#include "platform/vcl/core/sysutils.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdint>

namespace vcl {

// Converts texts, integers and file names byte by byte, without regard to the locale. Case changes
// touch ASCII letters only, so other UTF-8 characters pass unaltered. TryStrToInt takes off
// blanks, sign and prefix and leaves the digits to ReadHex or ReadDecimal; text that does not fit
// gives an empty optional, not an exception. The directory and extension functions work on the
// string alone and never look at the disk.
std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

std::string IntToStr(std::int64_t v) {
  // The longest value, -9223372036854775808, has 20 characters, so the buffer suffices. to_chars
  // adds no terminating zero, hence the end from r.ptr.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hexadecimal digits up to FFFFFFFF (any number of leading zeros), read as 32 bits.
std::optional<std::uint32_t> ReadHex(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
    // Checked after each digit, so v cannot overflow 64 bits however long the text is.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Decimal digits whose value with the sign fits 32 bits.
std::optional<std::int32_t> ReadDecimal(std::string_view s, bool negative) {
  if (s.empty()) return std::nullopt;
  // The negative side reaches one further: 2147483648 is accepted after a minus and refused
  // without one.
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > limit) return std::nullopt;
  }
  const std::int64_t signedValue =
      negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return static_cast<std::int32_t>(signedValue);
}

}  // namespace

// Blanks are skipped only in front; one after the sign or the digits makes the text invalid.
std::optional<std::int32_t> TryStrToInt(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string_view rest = s.substr(i);
  std::size_t prefix = 0;
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'X' || rest[0] == 'x')) {
    prefix = 1;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'X' || rest[1] == 'x')) {
    prefix = 2;
  }
  if (prefix == 0) return ReadDecimal(rest, negative);
  const auto bits = ReadHex(rest.substr(prefix));
  if (!bits) return std::nullopt;
  // Two's complement; a sign before the prefix negates modulo 2^32.
  const std::uint32_t value = negative ? static_cast<std::uint32_t>(0u - *bits) : *bits;
  // The top bit becomes the sign: "$FFFFFFFF" gives -1 and "-$FFFFFFFF" gives 1.
  return static_cast<std::int32_t>(value);
}

std::string ExtractFileDir(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // "/a/b" gives "/a", "/a" gives "/", and "a//b" keeps "a//".
  std::size_t keep = slash + 1;
  // The '/' goes unless it is the root or follows another '/'.
  if (slash > 0 && path[slash - 1] != '/') keep = slash;
  return std::string(path.substr(0, keep));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  // Looks for whichever comes last, so the dot in "dir.d/file" is not taken for an extension. ext
  // brings its own dot, and an empty one removes the extension.
  const std::size_t last = path.find_last_of("./");
  std::size_t stem = path.size();
  if (last != std::string_view::npos && path[last] == '.') stem = last;
  std::string r(path.substr(0, stem));
  r += ext;
  return r;
}

std::string ParamStr0() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return {};
  // readlink writes no terminating zero; its result is the length.
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

bool DeleteFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

}  // namespace vcl
