/*
 * Turns the stored pixel data of a parsed BMP into a bitmap of gray bytes or blue, green, red
 * triples. DecodeImage sizes the bitmap from the layout, then either replays RLE data as runs and
 * jumps onto a prefilled canvas or decodes the rows one by one at a fixed stride. Palette indices
 * are looked up in the RowDecoder's table on both paths. The row path relies on the sizes in the
 * layout, while the RLE path checks the data as it reads.
 */
#include "platform/vcl/imaging/bmp_rows.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/vcl/core/sysutils.h"

namespace vcl::bmp {
namespace {

[[noreturn]] void Invalid(const char* why) {
  throw EInvalidGraphic(std::string("Bitmap image is not valid: ") + why);
}

// A masked channel value scaled to 0..255, rounded.
std::uint8_t Scale(std::uint32_t pixel, const Channel& c) {
  if (c.bits == 0) return 0;
  const std::uint64_t v = (pixel & c.mask) >> c.shift;
  if (c.bits == 8) return static_cast<std::uint8_t>(v);
  // Adding half of max before dividing rounds to the nearest level: a 5-bit channel has max 31, so
  // v = 16 gives (4080 + 15) / 31 = 132 and v = 31 gives 255.
  const std::uint64_t max = (1ull << c.bits) - 1;
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

}  // namespace

RowDecoder::RowDecoder(const Layout& layout) : layout_(layout) {
  // Entries past the palette keep their zero bytes, so a lookup with any 8-bit index stays inside
  // the table.
  for (std::size_t i = 0; i < layout.palette.size() && i < lut_.size(); ++i)
    lut_[i] = layout.palette[i];
}

void RowDecoder::Decode(const std::uint8_t* stored, std::uint8_t* out, TPixelFormat target) const {
  const bool gray = target == TPixelFormat::pf8bit;
  switch (layout_.bitCount) {
    case 24:
      std::memcpy(out, stored, static_cast<std::size_t>(layout_.width) * 3);
      return;
    case 16:
    case 32:
      DecodeMasked(stored, out);
      return;
    default:
      DecodeIndexed(stored, out, gray);
      return;
  }
}

void RowDecoder::DecodeIndexed(const std::uint8_t* stored, std::uint8_t* out, bool gray) const {
  const int bits = layout_.bitCount;
  const int perByte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  for (int x = 0; x < layout_.width; ++x) {
    // With 4 bits, x = 0 gives shift 4 and x = 1 gives shift 0; with 1 bit, x = 10 reads byte 1
    // with shift 5.
    const int shift = 8 - bits * (x % perByte + 1);  // leftmost pixel in the high bits
    const auto index = static_cast<std::uint8_t>((stored[x / perByte] >> shift) & mask);
    if (gray) {
      out[x] = lut_[index][0];
    } else {
      std::memcpy(out + 3 * x, lut_[index].data(), 3);
    }
  }
}

void RowDecoder::DecodeMasked(const std::uint8_t* stored, std::uint8_t* out) const {
  const auto& ch = layout_.channels;
  const bool wide = layout_.bitCount == 32;
  for (int x = 0; x < layout_.width; ++x) {
    const std::uint8_t* s = stored + (wide ? 4 * x : 2 * x);
    // The pixel is assembled byte by byte as little-endian, so neither the row's alignment nor the
    // host's byte order matters.
    std::uint32_t pixel = s[0] | static_cast<std::uint32_t>(s[1]) << 8;
    if (wide)
      pixel |= static_cast<std::uint32_t>(s[2]) << 16 | static_cast<std::uint32_t>(s[3]) << 24;
    out[3 * x] = Scale(pixel, ch[2]);
    out[3 * x + 1] = Scale(pixel, ch[1]);
    out[3 * x + 2] = Scale(pixel, ch[0]);
  }
}

namespace {

// Writes RLE runs into the bitmap; the stored rows run from the bottom up.
class RleCanvas {
 public:
  RleCanvas(const Layout& l, const RowDecoder& d, TBitmap& b) : l_(l), d_(d), b_(b) {}
  std::uint8_t* Row(std::int64_t y) { return b_.ScanLine(l_.height - 1 - static_cast<int>(y)); }
  void Put(std::uint8_t* row, std::int64_t x, std::uint8_t index) {
    if (l_.gray) {
      row[x] = d_.Gray(index);
    } else {
      std::memcpy(row + 3 * x, d_.Bgr(index).data(), 3);
    }
  }
  void FillWithIndexZero() {
    if (l_.height == 0) return;
    std::uint8_t* first = Row(0);
    for (int x = 0; x < l_.width; ++x) Put(first, x, 0);
    for (int y = 1; y < l_.height; ++y) std::memcpy(Row(y), first, b_.RowBytes());
  }

 private:
  const Layout& l_;
  const RowDecoder& d_;
  TBitmap& b_;
};

void DecodeRle(const Layout& l, const std::uint8_t* d, std::uint64_t n, const RowDecoder& dec,
               TBitmap& b) {
  RleCanvas canvas(l, dec, b);
  canvas.FillWithIndexZero();  // pixels that the data skips keep palette entry 0
  const bool four = l.compression == Compression::Rle4;
  std::uint64_t pos = 0;
  std::int64_t x = 0, y = 0;
  auto pixelOf = [four](std::uint8_t v, std::int64_t i) -> std::uint8_t {
    // RLE4 alternates the two nibbles, high one first: value 0x12 with count 3 gives 1, 2, 1.
    return four ? static_cast<std::uint8_t>(i % 2 == 0 ? v >> 4 : v & 0x0F) : v;
  };
  for (;;) {
    // pos never passes n, so this unsigned difference cannot wrap.
    if (n - pos < 2) {
      if (y >= l.height) return;  // every row ended; the end-of-bitmap mark may be left out
      Invalid("truncated RLE data");
    }
    const std::uint8_t count = d[pos], value = d[pos + 1];
    pos += 2;
    if (count > 0) {
      if (y >= l.height || x + count > l.width) Invalid("RLE run beyond the image");
      std::uint8_t* row = canvas.Row(y);
      for (int i = 0; i < count; ++i) canvas.Put(row, x + i, pixelOf(value, i));
      x += count;
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      if (n - pos < 2) Invalid("truncated RLE data");
      x += d[pos];
      y += d[pos + 1];
      pos += 2;
      // The position may rest on the right edge or just past the last row; a run drawn from there
      // fails its own check.
      if (x > l.width || y > l.height) Invalid("RLE delta beyond the image");
    } else {
      const std::uint64_t bytes = four ? (value + 1u) / 2 : value;
      if (n - pos < bytes) Invalid("truncated RLE data");
      if (y >= l.height || x + value > l.width) Invalid("RLE run beyond the image");
      std::uint8_t* row = canvas.Row(y);
      for (int i = 0; i < value; ++i)
        canvas.Put(row, x + i, pixelOf(d[pos + (four ? i / 2 : i)], i));
      x += value;
      // An RLE4 run of 5 pixels holds 3 bytes but advances by 4; the minimum lets the last run
      // lack its padding byte and keeps pos within n.
      pos += std::min<std::uint64_t>(n - pos, (bytes + 1) & ~1ull);  // runs keep 16-bit alignment
    }
  }
}

}  // namespace

TBitmap DecodeImage(const Layout& l, const std::uint8_t* bits) {
  TBitmap b;
  b.SetSize(l.width, l.height, l.format());
  if (b.Empty()) return b;
  const RowDecoder dec(l);
  if (l.compressed()) {
    DecodeRle(l, bits, l.bitsSize, dec, b);
    return b;
  }
  for (int i = 0; i < l.height; ++i) {
    const int y = l.topDown ? i : l.height - 1 - i;
    dec.Decode(bits + l.stride * static_cast<std::uint64_t>(i), b.ScanLine(y), l.format());
  }
  return b;
}

}  // namespace vcl::bmp
