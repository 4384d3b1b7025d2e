// The REGEDIT4 text form of a hive.
#include <cstdio>

#include "platform/registry/hive.h"

namespace registry {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kEol = "\r\n";
constexpr std::size_t kLineWidth = 80;  // a hex line and its continuation mark fit 80 columns

// Only backslashes and quotes are escaped; a line break would pass through and split the line, so
// the text must hold none.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Text data that round-trips through a quoted string: one terminating NUL and no line break.
bool IsPlainText(std::string_view data) {
  // Empty data is refused, while a lone NUL passes and is written as "", which keeps the two
  // apart.
  if (data.empty() || data.back() != '\0') return false;
  data.remove_suffix(1);
  return data.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

void AppendHex(std::string& out, std::string_view prefix, std::string_view data) {
  // The count starts at the line's beginning, so a long value name leaves less room for the first
  // bytes.
  std::size_t lineStart = out.rfind('\n') + 1;  // npos + 1 is 0
  out += prefix;
  char byte[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(data[i]));
    bool last = i + 1 == data.size();
    // Three columns hold the byte and its comma, and one more stays free for the backslash. A
    // continuation line takes 25 bytes: 2 + 25 * 3 = 77, and 77 + 3 reaches the width.
    if (out.size() - lineStart + 3 >= kLineWidth) {
      out += "\\";
      out += kEol;
      lineStart = out.size();
      out += "  ";
    }
    out += byte;
    if (!last) out += ',';
  }
}

void AppendValue(std::string& out, const RegValue& v) {
  out += v.Name.empty() ? std::string("@") : Quote(v.Name);
  out += '=';
  if (v.Type == REG_SZ && IsPlainText(v.Data)) {
    out += Quote(std::string_view(v.Data).substr(0, v.Data.size() - 1));
  } else if (v.Type == REG_DWORD && v.Data.size() == 4) {
    std::uint32_t n = 0;
    // The data is little-endian, so it is read from the last byte down: 01 02 00 00 gives
    // dword:00000201.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.Data[i]);
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(n));
    out += text;
  } else if (v.Type == REG_BINARY) {
    AppendHex(out, "hex:", v.Data);
  } else {
    // Also takes REG_SZ and REG_DWORD data that failed the tests above, so a REG_DWORD of two
    // bytes becomes hex(4): and keeps its length.
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(v.Type));
    AppendHex(out, prefix, v.Data);
  }
  out += kEol;
}

void AppendKey(std::string& out, const RegKey& key, const std::string& path, bool isRoot) {
  // Only a root without values goes without a section of its own; its subkeys are still written
  // below.
  if (!isRoot || !key.Values().empty()) {
    out += '[';
    out += path;
    out += ']';
    out += kEol;
    for (const RegValue& v : key.Values()) AppendValue(out, v);
    out += kEol;
  }
  for (const auto& [name, sub] : key.SubKeys) AppendKey(out, sub, path + "\\" + sub.Name, false);
}

}  // namespace

std::string FormatHive(const Hive& hive) {
  std::string out(kHeader);
  out += kEol;
  out += kEol;
  AppendKey(out, hive.Root, hive.RootName, true);
  return out;
}

}  // namespace registry
