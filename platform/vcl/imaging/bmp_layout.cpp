/*
 * Turns the headers of a BMP file or a packed DIB into a checked Layout: size, stride, channels,
 * palette and the place of the pixel data. ParseFile and ParseDib share ParseInfo, which moves an
 * offset past the header, the masks and the colour table, and differ in where the pixel data
 * starts. CheckBits runs last because it needs the stride and height that CheckSize has set. Input
 * that breaks a rule ends in EInvalidGraphic, so a Layout is returned only after all the checks
 * have passed.
 */
#include "platform/vcl/imaging/bmp_layout.h"

#include <bit>
#include <string>

#include "platform/vcl/core/sysutils.h"

namespace vcl::bmp {
namespace {

[[noreturn]] void Invalid(const char* why) {
  throw EInvalidGraphic(std::string("Bitmap image is not valid: ") + why);
}

// Bounded little-endian reads: every access is checked against the bytes we hold.
class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool Has(std::uint64_t offset, std::uint64_t count) const {
    // Subtracts instead of adding offset and count, which could wrap around: with 10 bytes held,
    // offset 8 and count 4 fail because 4 > 2.
    return offset <= n_ && count <= n_ - offset;
  }
  std::uint16_t U16(std::uint64_t at) const {
    Need(at, 2);
    return static_cast<std::uint16_t>(p_[at] | p_[at + 1] << 8);
  }
  std::uint32_t U32(std::uint64_t at) const {
    Need(at, 4);
    // Each byte is widened to unsigned first; as an int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p_[at]) | static_cast<std::uint32_t>(p_[at + 1]) << 8 |
           static_cast<std::uint32_t>(p_[at + 2]) << 16 |
           static_cast<std::uint32_t>(p_[at + 3]) << 24;
  }
  std::int32_t I32(std::uint64_t at) const { return static_cast<std::int32_t>(U32(at)); }
  const std::uint8_t* At(std::uint64_t at, std::uint64_t count) const {
    Need(at, count);
    return p_ + at;
  }

 private:
  void Need(std::uint64_t at, std::uint64_t count) const {
    if (!Has(at, count)) Invalid("truncated header");
  }
  const std::uint8_t* p_;
  std::size_t n_;
};

struct Header {
  std::uint32_t size = 0;
  // 64 bits hold both the unsigned 16-bit sizes of the 12-byte header and the signed 32-bit ones
  // of the others.
  std::int64_t width = 0;
  std::int64_t height = 0;  // signed: negative is top-down
  std::uint32_t bitCount = 0;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
};

Header ReadHeader(const Reader& r, std::uint64_t at) {
  Header h;
  h.size = r.U32(at);
  // This short header has 16-bit sizes and no compression or colour count fields, so those two
  // stay 0.
  if (h.size == 12) {
    h.width = r.U16(at + 4);
    h.height = r.U16(at + 6);
    if (r.U16(at + 8) != 1) Invalid("planes");
    h.bitCount = r.U16(at + 10);
    if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 24)
      Invalid("bit count");
    return h;
  }
  if (h.size != 40 && h.size != 52 && h.size != 56 && h.size != 108 && h.size != 124)
    Invalid("unsupported header");
  // Called for its bounds check alone: the whole header must be present, also the fields that are
  // not read here.
  r.At(at, h.size);
  h.width = r.I32(at + 4);
  h.height = r.I32(at + 8);
  if (r.U16(at + 12) != 1) Invalid("planes");
  h.bitCount = r.U16(at + 14);
  h.compression = r.U32(at + 16);
  h.colorsUsed = r.U32(at + 32);
  return h;
}

Compression CheckCompression(const Header& h) {
  const auto bits = h.bitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    Invalid("bit count");
  // A method is accepted only with its own bit depth; a mismatch, such as 1 with 4 bits, leaves
  // the switch and is refused.
  switch (h.compression) {
    case 0:
      return Compression::Rgb;
    case 1:
      if (bits == 8) return Compression::Rle8;
      break;
    case 2:
      if (bits == 4) return Compression::Rle4;
      break;
    case 3:
      if (bits == 16 || bits == 32) return Compression::Bitfields;
      break;
    default:
      break;
  }
  Invalid("unsupported compression");
}

Channel MakeChannel(std::uint32_t mask, int bitCount) {
  Channel c;
  c.mask = mask;
  // A zero mask has no lowest set bit: countr_zero would give 32, and shifting by that is
  // undefined.
  if (mask == 0) return c;
  if (bitCount == 16 && mask > 0xFFFFu) Invalid("colour mask");
  // Mask 0x07E0 gives shift 5, run 0x3F and 6 bits; 0x0500 gives run 5, and 5 & 6 is not 0, so it
  // is refused.
  c.shift = std::countr_zero(mask);
  const std::uint32_t run = mask >> c.shift;
  if ((run & (run + 1)) != 0) Invalid("colour mask");  // not one run of ones
  c.bits = std::popcount(run);
  return c;
}

void SetChannels(Layout& l, const Reader& r, std::uint64_t masksAt) {
  std::uint32_t m[3];
  if (l.compression == Compression::Bitfields) {
    for (int i = 0; i < 3; ++i) m[i] = r.U32(masksAt + 4 * i);
  } else if (l.bitCount == 16) {
    m[0] = 0x7C00;
    m[1] = 0x03E0;
    m[2] = 0x001F;
  } else {
    m[0] = 0xFF0000;
    m[1] = 0xFF00;
    m[2] = 0xFF;
  }
  if ((m[0] & m[1]) | (m[0] & m[2]) | (m[1] & m[2])) Invalid("colour mask");
  for (int i = 0; i < 3; ++i) l.channels[i] = MakeChannel(m[i], l.bitCount);
}

void CheckSize(Layout& l, const Header& h) {
  if (h.width < 0) Invalid("width");
  // The negated value would not fit in the int that holds the height.
  if (h.height == INT32_MIN) Invalid("height");
  l.width = static_cast<int>(h.width);
  l.topDown = h.height < 0;
  l.height = static_cast<int>(h.height < 0 ? -h.height : h.height);
  if (l.topDown && l.compressed()) Invalid("top-down compressed image");
  if (l.width > kMaxBitmapSide || l.height > kMaxBitmapSide ||
      static_cast<std::int64_t>(l.width) * l.height > kMaxBitmapPixels)
    throw EInvalidGraphic("Bitmap image is too large");
  // Rounds the row's bits up to whole 32-bit units: 10 pixels of 1 bit give 41 / 32 = 1 unit, 4
  // bytes.
  l.stride = (static_cast<std::uint64_t>(l.width) * l.bitCount + 31) / 32 * 4;
}

void ReadPalette(Layout& l, const Reader& r, std::uint64_t at, std::uint64_t count, int entrySize) {
  const std::uint8_t* p = r.At(at, count * entrySize);
  l.palette.resize(count);
  // Holds while each entry has three equal components; a palette of just black and white therefore
  // counts as gray.
  l.gray = true;
  for (std::uint64_t i = 0; i < count; ++i, p += entrySize) {
    l.palette[i] = {p[0], p[1], p[2]};
    l.gray = l.gray && p[0] == p[1] && p[1] == p[2];
  }
}

// Where the parts after the info header end.
struct Ends {
  std::uint64_t headers = 0;  // the header and its masks
  std::uint64_t table = 0;    // the colour table (the pixel data of a packed DIB begins there)
};

Layout ParseInfo(const Reader& r, std::uint64_t at, Ends& ends) {
  const Header h = ReadHeader(r, at);
  Layout l;
  l.bitCount = static_cast<int>(h.bitCount);
  if (h.size != 12) l.compression = CheckCompression(h);
  CheckSize(l, h);
  std::uint64_t tableAt = at + h.size;
  if (l.bitCount == 16 || l.bitCount == 32) {
    // A 40-byte header keeps its masks after it; the longer ones hold them at offset 40.
    const bool masksAfter = h.size == 40 && l.compression == Compression::Bitfields;
    SetChannels(l, r, masksAfter ? tableAt : at + 40);
    if (masksAfter) tableAt += 12;
  }
  const int entrySize = h.size == 12 ? 3 : 4;
  std::uint64_t count = h.colorsUsed;
  if (l.bitCount <= 8) {
    const std::uint64_t full = 1ull << l.bitCount;
    // Tested before the palette is allocated, so at most 256 entries are read; a count of 0 stands
    // for the full table, 16 entries at 4 bits.
    if (count > full) Invalid("colour count");
    if (count == 0) count = full;
    ReadPalette(l, r, tableAt, count, entrySize);
  }
  ends.headers = tableAt;
  // Above 8 bits the count comes unchecked from the header; the 64-bit sum cannot wrap, and
  // ParseDib has CheckBits compare it with the data size.
  ends.table = tableAt + count * entrySize;  // bit counts above 8 may carry a table to skip
  return l;
}

void CheckBits(Layout& l, std::uint64_t offset, std::uint64_t total) {
  // Must precede the subtraction below, which would wrap for an offset past the end.
  if (offset > total) Invalid("pixel data offset");
  l.bitsOffset = offset;
  l.bitsSize = total - offset;
  if (!l.compressed() && l.stride * static_cast<std::uint64_t>(l.height) > l.bitsSize)
    Invalid("truncated pixel data");
}

}  // namespace

Layout ParseFile(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize) {
  const Reader r(head, headSize);
  // Has comes first, so the two signature bytes are not touched in a shorter input.
  if (!r.Has(0, kFileHeaderSize) || head[0] != 'B' || head[1] != 'M') Invalid("not a BMP file");
  const std::uint64_t offBits = r.U32(10);
  Ends ends;
  Layout l = ParseInfo(r, kFileHeaderSize, ends);
  // A file may leave out the optional table of a 16, 24 or 32-bit image, never a palette.
  if (offBits < (l.bitCount <= 8 ? ends.table : ends.headers)) Invalid("pixel data offset");
  CheckBits(l, offBits, fileSize);
  return l;
}

Layout ParseDib(const std::uint8_t* p, std::size_t size) {
  const Reader r(p, size);
  Ends ends;
  Layout l = ParseInfo(r, 0, ends);
  // A DIB stores no pixel offset, so it is derived: a 40-byte header with 256 palette entries puts
  // the pixels at 40 + 1024 = 1064.
  CheckBits(l, ends.table, size);
  return l;
}

}  // namespace vcl::bmp
