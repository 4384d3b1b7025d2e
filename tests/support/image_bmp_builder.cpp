/*
 * Serialises a BmpSpec into bytes. InfoPart lays out the info header, masks and palette; BuildDib
 * appends the pixel bytes to that, and BuildBmp also puts the file header in front. PadRows and
 * GrayPalette prepare values for the bits and palette fields.
 */
#include "tests/support/image_bmp_builder.h"

namespace image_test {
namespace {

// Appends the low bytes of v, lowest first: 2835 (0x0B13) in four bytes becomes 13 0B 00 00.
void Put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> InfoPart(const BmpSpec& s) {
  std::vector<std::uint8_t> out;
  Put(out, s.headerSize, 4);
  if (s.headerSize == 12) {
    // The 12-byte header has 16-bit dimensions, so only the low half is kept: -2 is stored as FE
    // FF.
    Put(out, static_cast<std::uint16_t>(s.width), 2);
    Put(out, static_cast<std::uint16_t>(s.height), 2);
    Put(out, s.planes, 2);
    Put(out, s.bitCount, 2);
  } else {
    Put(out, static_cast<std::uint32_t>(s.width), 4);
    Put(out, static_cast<std::uint32_t>(s.height), 4);
    Put(out, s.planes, 2);
    Put(out, s.bitCount, 2);
    Put(out, s.compression, 4);
    Put(out, s.bits.size(), 4);
    Put(out, 2835, 4);  // 72 dpi
    Put(out, 2835, 4);
    Put(out, s.colorsUsed, 4);
    Put(out, 0, 4);
    const bool inside = s.headerSize >= 52;
    // The fields so far take 40 bytes, so a 52-byte header has room for three masks and a 56-byte
    // one for four.
    for (std::size_t i = 0; inside && i < s.masks.size() && out.size() + 4 <= s.headerSize; ++i)
      Put(out, s.masks[i], 4);
    // Zero-fills the rest of a larger header, or cuts the fields short when headerSize is below
    // 40.
    out.resize(s.headerSize, 0);
    if (!inside)
      for (auto m : s.masks) Put(out, m, 4);
  }
  for (const auto& e : s.palette) {
    out.insert(out.end(), e.begin(), e.end());
    if (s.headerSize != 12) out.push_back(0);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> BuildBmp(const BmpSpec& s) {
  const std::vector<std::uint8_t> info = InfoPart(s);
  const std::uint32_t off = s.offBits.value_or(static_cast<std::uint32_t>(14 + info.size()));
  std::vector<std::uint8_t> out = {'B', 'M'};
  Put(out, 14 + info.size() + s.bits.size(), 4);
  Put(out, 0, 4);
  Put(out, off, 4);
  out.insert(out.end(), info.begin(), info.end());
  // An offset past the headers gets a zero-filled gap. A smaller one changes only the field; the
  // bits still follow the palette.
  if (off > out.size()) out.resize(off, 0);
  out.insert(out.end(), s.bits.begin(), s.bits.end());
  return out;
}

std::vector<std::uint8_t> BuildDib(const BmpSpec& s) {
  std::vector<std::uint8_t> out = InfoPart(s);
  out.insert(out.end(), s.bits.begin(), s.bits.end());
  return out;
}

std::vector<std::uint8_t> PadRows(const std::vector<std::vector<std::uint8_t>>& rows) {
  std::vector<std::uint8_t> out;
  for (const auto& r : rows) {
    out.insert(out.end(), r.begin(), r.end());
    // The outer % 4 keeps full rows unpadded: 5 bytes get 3 zeros, 8 get none.
    out.resize(out.size() + (4 - r.size() % 4) % 4, 0);
  }
  return out;
}

std::vector<std::array<std::uint8_t, 3>> GrayPalette(int n) {
  std::vector<std::array<std::uint8_t, 3>> p;
  for (int i = 0; i < n; ++i) {
    // A single entry is handled apart to avoid dividing by zero. Four entries give 0, 85, 170,
    // 255.
    const auto v = static_cast<std::uint8_t>(n == 1 ? 0 : i * 255 / (n - 1));
    p.push_back({v, v, v});
  }
  return p;
}

}  // namespace image_test
