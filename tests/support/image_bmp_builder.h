// Builds BMP files and packed DIBs field by field, for tests of the bitmap reader (also
// malformed ones: every field is written as given, nothing is checked).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace image_test {

struct BmpSpec {
  std::uint32_t headerSize = 40;  // 12 (core), 40, 52, 56, 108, 124
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: top-down
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;  // 0 BI_RGB, 1 RLE8, 2 RLE4, 3 BI_BITFIELDS
  std::uint32_t colorsUsed = 0;
  // Red, green, blue (and alpha) masks: inside a header of 52 bytes or more, else after it.
  std::vector<std::uint32_t> masks;
  std::vector<std::array<std::uint8_t, 3>> palette;  // blue, green, red
  std::vector<std::uint8_t> bits;                    // the stored pixel data, as is
  std::optional<std::uint32_t> offBits;              // default: right after the palette
};

std::vector<std::uint8_t> BuildBmp(const BmpSpec& bmpSpec);  // with the 14-byte file header
std::vector<std::uint8_t> BuildDib(const BmpSpec& bmpSpec);  // info header, masks, palette, bits

// Rows in stored order, each padded with zeros to a multiple of 4 bytes.
std::vector<std::uint8_t> PadRows(const std::vector<std::vector<std::uint8_t>>& rows);

// A gray palette of `n` entries spread evenly from black to white.
std::vector<std::array<std::uint8_t, 3>> GrayPalette(int n);

}  // namespace image_test
