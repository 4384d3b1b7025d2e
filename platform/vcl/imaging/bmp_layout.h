// The validated layout of a Windows BMP: what the headers say, checked against the bytes
// that hold it. Internal to the imaging layer and its tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/vcl/imaging/bitmap.h"

namespace vcl::bmp {

enum class Compression { Rgb, Rle8, Rle4, Bitfields };

struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;  // of the mask's lowest bit
  int bits = 0;   // width of the mask
};

struct Layout {
  int width = 0;
  int height = 0;        // always >= 0
  bool topDown = false;  // the first stored row is the top row
  int bitCount = 0;      // 1, 4, 8, 16, 24, 32
  Compression compression = Compression::Rgb;
  std::array<Channel, 3> channels{};                 // red, green, blue of 16/32-bit images
  std::vector<std::array<std::uint8_t, 3>> palette;  // blue, green, red
  bool gray = false;                                 // every palette entry gray: decodes to pf8bit
  std::uint64_t bitsOffset = 0;  // of the pixel data, from the start of the bytes parsed
  std::uint64_t bitsSize = 0;    // bytes available for the pixel data (to the end)
  std::uint64_t stride = 0;      // stored bytes per row (uncompressed)

  TPixelFormat format() const { return gray ? TPixelFormat::pf8bit : TPixelFormat::pf24bit; }
  bool compressed() const {
    return compression == Compression::Rle8 || compression == Compression::Rle4;
  }
};

inline constexpr std::size_t kFileHeaderSize = 14;
// The most a file needs before its palette ends: file header, V5 header, masks, 256 entries.
inline constexpr std::size_t kMaxHeadSize = kFileHeaderSize + 124 + 16 + 256 * 4;

// Parses a BMP file. `head` holds the first bytes of the file (at least its headers and
// palette, or the whole file when it is shorter), `fileSize` the size of the whole file.
// Raises EInvalidGraphic for anything malformed or beyond the limits of bitmap.h, also when
// the pixel data of an uncompressed image does not lie wholly within fileSize.
Layout ParseFile(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize);

// Parses a packed DIB (info header, masks, palette, bits), all `size` bytes of it.
Layout ParseDib(const std::uint8_t* p, std::size_t size);

}  // namespace vcl::bmp
