// Decoding of BMP pixel data into gray or blue-green-red rows. Internal to the imaging layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/vcl/imaging/bitmap.h"
#include "platform/vcl/imaging/bmp_layout.h"

namespace vcl::bmp {

// Turns stored rows of an uncompressed image into pixels. A palette index beyond the palette
// gives black.
class RowDecoder {
 public:
  explicit RowDecoder(const Layout& layout);
  // `stored` holds layout.stride bytes; `out` gets Width pixels of `target`, which is pf8bit
  // only for a gray layout.
  void Decode(const std::uint8_t* stored, std::uint8_t* out, TPixelFormat target) const;
  // The pixel of a palette index, as gray level or as blue, green, red.
  std::uint8_t Gray(std::uint8_t index) const { return lut_[index][0]; }
  const std::array<std::uint8_t, 3>& Bgr(std::uint8_t index) const { return lut_[index]; }

 private:
  void DecodeIndexed(const std::uint8_t* stored, std::uint8_t* out, bool gray) const;
  void DecodeMasked(const std::uint8_t* stored, std::uint8_t* out) const;
  Layout layout_;
  std::array<std::array<std::uint8_t, 3>, 256> lut_{};
};

// Decodes the whole pixel data of `layout` (`bits` holds layout.bitsSize bytes) into a new
// bitmap of layout.format(). Raises EInvalidGraphic for malformed RLE data.
TBitmap DecodeImage(const Layout& layout, const std::uint8_t* bits);

}  // namespace vcl::bmp
