// TBitmap: a decoded image and its Windows BMP reader and writer. No Qt, no vcl_core code:
// the source manager library uses it as well. Any thread; one object is not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vcl {

enum class TPixelFormat {
  pf8bit,  // one byte per pixel, gray level (the identity gray palette)
  pf24bit  // three bytes per pixel, blue, green, red
};

// Limits of a decoded image: a hostile header must not make us allocate gigabytes.
// 65500 is also the largest side a JPEG can have; 200 million pixels hold an A4 or US Legal
// page at 1200 dpi (at most 600 MB in 24 bits).
inline constexpr int kMaxBitmapSide = 65500;
inline constexpr std::int64_t kMaxBitmapPixels = 200'000'000;

class TBitmap {
 public:
  TBitmap() = default;

  int Width() const { return width_; }
  int Height() const { return height_; }
  TPixelFormat PixelFormat() const { return format_; }
  int BytesPerPixel() const { return format_ == TPixelFormat::pf8bit ? 1 : 3; }
  std::size_t RowBytes() const { return static_cast<std::size_t>(width_) * BytesPerPixel(); }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // New contents, all zero (black). Raises EInvalidGraphic beyond the limits above.
  void SetSize(int w, int h, TPixelFormat f);

  // Row y, y = 0 being the top row; RowBytes() bytes, no padding.
  // Raises EInvalidGraphic "Scan line index out of range".
  std::uint8_t* ScanLine(int y);
  const std::uint8_t* ScanLine(int y) const;

  // Readers of a Windows BMP. 1, 4 and 8 bits with a palette (BI_RGB, RLE4, RLE8), 16 and 32
  // bits (BI_RGB, BI_BITFIELDS) and 24 bits; bottom-up and top-down; core (12-byte) and info
  // (40, 52, 56, 108, 124-byte) headers. A palette whose entries are all gray gives pf8bit,
  // every other image pf24bit. Malformed input raises EInvalidGraphic and leaves the bitmap
  // as it was; a file that cannot be opened or read raises EInOutError.
  void LoadFromFile(const std::string& path);                // never through a symbolic link
  void LoadFromBytes(const std::uint8_t* p, std::size_t n);  // a whole BMP file
  void LoadFromDib(const std::uint8_t* p, std::size_t n);    // info header, palette, bits

  // Writers: bottom-up BI_RGB with a 40-byte header; pf8bit with a 256-entry gray palette,
  // pf24bit as 24 bits. SaveToFile replaces the file atomically (a new file renamed over the
  // path, so a symbolic link at the path is replaced, never written through); raises
  // EInOutError when it cannot.
  void SaveToFile(const std::string& path) const;
  std::vector<std::uint8_t> SaveToBytes() const;
  std::vector<std::uint8_t> SaveToDib() const;

  // Replaces the contents (used by the readers).
  void Assign(int w, int h, TPixelFormat f, std::vector<std::uint8_t> pixels);

 private:
  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = TPixelFormat::pf24bit;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace vcl
