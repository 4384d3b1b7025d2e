// JPEG encoding and header reading on libjpeg-turbo. No Qt, no vcl_core code: the source
// manager library uses it as well. Any thread; nothing is shared between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vcl {

class TBitmap;

// The rows of an image for the encoder: blue, green, red bytes, top row first.
class TBgrRowSource {
 public:
  virtual ~TBgrRowSource() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // The next row, 3 * Width() bytes, valid until the next call. Called Height() times.
  virtual const std::uint8_t* NextRow() = 0;
};

// Receives the encoded bytes in order, in pieces of at most 4096 bytes; only the last piece
// is shorter. The bytes may be changed in place before they are kept.
using TJpegSink = std::function<void(std::uint8_t* data, std::size_t n)>;

struct TJpegOptions {
  int Quality = 90;
  // JFIF density as libjpeg writes it: unit 0 (aspect ratio only), 1 (dpi) or 2 (dots per cm).
  std::uint8_t DensityUnit = 0;
  std::uint16_t XDensity = 1;
  std::uint16_t YDensity = 1;
};

// Baseline JFIF 1.01: libjpeg's defaults, the quality with baseline forced, the
// floating-point DCT, three components YCbCr sampled 2x2, 1x1, 1x1 (also for gray input),
// standard Huffman tables, no restart markers. An image with no pixels (width or height 0)
// gives no bytes at all. libjpeg errors raise EJPEG "JPEG error #<code>"; warnings are
// ignored. An exception from the sink passes through unchanged.
void EncodeJpeg(TBgrRowSource& rows, const TJpegOptions& options, const TJpegSink& sink);
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality);
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, const TJpegOptions& options);

// What jpeg_read_header tells of encoded bytes. Raises EJPEG when they are not a valid JPEG
// header.
struct TJpegHeaderInfo {
  int Width = 0;
  int Height = 0;
  int Components = 0;
  bool Grayscale = false;
  bool Progressive = false;
};
TJpegHeaderInfo ReadJpegHeader(const std::uint8_t* p, std::size_t n);

}  // namespace vcl
