/*
 * Holds an image as unpadded rows, top row first, and converts it to and from BMP bytes. The
 * loaders get a checked layout from the bmp functions, decode into a separate bitmap and only then
 * assign it to the object. The savers share WriteBmp, which pushes the header and then padded rows
 * into a sink: a growing vector, or a buffer in front of a temporary file. SetSize and Assign
 * check the size before they change a member.
 */
#include "platform/vcl/imaging/bitmap.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/vcl/core/file_io.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/imaging/bmp_file.h"
#include "platform/vcl/imaging/bmp_layout.h"
#include "platform/vcl/imaging/bmp_rows.h"

namespace vcl {
namespace {

void CheckLimits(std::int64_t w, std::int64_t h) {
  if (w < 0 || h < 0) throw EInvalidGraphic("Bitmap size is not valid");
  // The sides are tested before the product, which is 64-bit: 65500 * 65500 is about 4.29 billion,
  // too much for an int.
  if (w > kMaxBitmapSide || h > kMaxBitmapSide || w * h > kMaxBitmapPixels)
    throw EInvalidGraphic("Bitmap image is too large");
}

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

using ByteSink = std::function<void(const std::uint8_t* p, std::size_t n)>;

// Writes the BMP (with or without its 14-byte file header) row by row into the sink.
void WriteBmp(const TBitmap& b, bool fileHeader, const ByteSink& sink) {
  const bool gray = b.PixelFormat() == TPixelFormat::pf8bit;
  // Stored rows end on a 4-byte boundary: a 24-bit row of 5 pixels has 15 bytes and takes 16.
  const std::uint32_t stride = static_cast<std::uint32_t>((b.RowBytes() + 3) / 4 * 4);
  const std::uint32_t paletteSize = gray ? 256 * 4 : 0;
  const std::uint32_t offBits = (fileHeader ? 14 : 0) + 40 + paletteSize;
  const std::uint32_t imageSize = stride * static_cast<std::uint32_t>(b.Height());
  std::vector<std::uint8_t> head(offBits, 0);
  std::uint8_t* info = head.data();
  if (fileHeader) {
    head[0] = 'B';
    head[1] = 'M';
    Put32(&head[2], offBits + imageSize);
    Put32(&head[10], offBits);
    info += 14;
  }
  Put32(info, 40);
  Put32(info + 4, static_cast<std::uint32_t>(b.Width()));
  Put32(info + 8, static_cast<std::uint32_t>(b.Height()));  // positive: bottom-up
  Put16(info + 12, 1);
  Put16(info + 14, gray ? 8 : 24);
  Put32(info + 20, imageSize);
  if (gray) {
    Put32(info + 32, 256);
    // Entry i gets blue, green and red equal to i, so a pixel's gray level is its own index; the
    // fourth byte stays 0.
    for (int i = 0; i < 256; ++i) std::memset(info + 40 + 4 * i, i, 3);
  }
  sink(head.data(), head.size());
  std::vector<std::uint8_t> row(stride, 0);
  for (int y = b.Height() - 1; y >= 0; --y) {
    // Only the pixel bytes are overwritten, so the padding at the end of the row stays zero. With
    // width 0 there is nothing to copy.
    if (b.RowBytes() > 0) std::memcpy(row.data(), b.ScanLine(y), b.RowBytes());
    sink(row.data(), row.size());
  }
}

std::vector<std::uint8_t> WriteBmpBytes(const TBitmap& b, bool fileHeader) {
  std::vector<std::uint8_t> out;
  WriteBmp(b, fileHeader,
           [&out](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

}  // namespace

void TBitmap::SetSize(int w, int h, TPixelFormat f) {
  CheckLimits(w, h);
  // Allocated before any member changes, so a failed allocation leaves the old image whole.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h *
                                   (f == TPixelFormat::pf8bit ? 1 : 3));
  width_ = w;
  height_ = h;
  format_ = f;
  pixels_ = std::move(pixels);
}

void TBitmap::Assign(int w, int h, TPixelFormat f, std::vector<std::uint8_t> pixels) {
  CheckLimits(w, h);
  // Rows are found by RowBytes() alone, so the buffer must match the size exactly: 4 x 2 in 24
  // bits needs 24 bytes.
  if (pixels.size() != static_cast<std::size_t>(w) * h * (f == TPixelFormat::pf8bit ? 1 : 3))
    throw EInvalidGraphic("Bitmap size is not valid");
  width_ = w;
  height_ = h;
  format_ = f;
  pixels_ = std::move(pixels);
}

std::uint8_t* TBitmap::ScanLine(int y) {
  return const_cast<std::uint8_t*>(std::as_const(*this).ScanLine(y));
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
  if (y < 0 || y >= height_) throw EInvalidGraphic("Scan line index out of range");
  return pixels_.data() + static_cast<std::size_t>(y) * RowBytes();
}

void TBitmap::LoadFromBytes(const std::uint8_t* p, std::size_t n) {
  const bmp::Layout l = bmp::ParseFile(p, n, n);
  *this = bmp::DecodeImage(l, p + l.bitsOffset);
}

void TBitmap::LoadFromDib(const std::uint8_t* p, std::size_t n) {
  const bmp::Layout l = bmp::ParseDib(p, n);
  *this = bmp::DecodeImage(l, p + l.bitsOffset);
}

void TBitmap::LoadFromFile(const std::string& path) {
  const TReadFile file(path);
  *this = bmp::ReadFileImage(file, bmp::ReadFileLayout(file));
}

void TBitmap::SaveToFile(const std::string& path) const {
  TAtomicFile file(path);
  std::vector<std::uint8_t> buffer;
  buffer.reserve(1 << 16);
  WriteBmp(*this, true, [&](const std::uint8_t* p, std::size_t n) {
    // Flushing first keeps the bytes in order, also when the piece is larger than the buffer and
    // is written directly below. A 24-bit row of 65500 pixels, 196500 bytes, takes that way.
    if (buffer.size() + n > buffer.capacity()) {
      file.Write(buffer.data(), buffer.size());
      buffer.clear();
    }
    if (n > buffer.capacity()) {
      file.Write(p, n);
    } else {
      buffer.insert(buffer.end(), p, p + n);
    }
  });
  file.Write(buffer.data(), buffer.size());
  // Comes after the last buffered bytes; an exception before this point leaves the target file as
  // it was.
  file.Commit();
}

std::vector<std::uint8_t> TBitmap::SaveToBytes() const { return WriteBmpBytes(*this, true); }

std::vector<std::uint8_t> TBitmap::SaveToDib() const { return WriteBmpBytes(*this, false); }

}  // namespace vcl
