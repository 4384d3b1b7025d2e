/*
 * Walks a JPEG byte stream marker by marker and records what its segments declare.
 * ParseJpegSegments reads each segment's length, lets the reader for that marker fill the result,
 * then jumps to the declared end; after a scan header, SkipScan passes over the coded data. They
 * share one Cursor, whose reads throw at the end of the input, so truncated data ends in an
 * exception. ScaledStandardTable stands apart and computes reference tables in the same natural
 * order as the parsed ones.
 */
#include "tests/support/image_jpeg_markers.h"

#include <stdexcept>
#include <string>

namespace image_test {
namespace {

// Maps a stored position to its natural index, row * 8 + column: the third stored value (k = 2)
// belongs at 8, the start of the second row.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr int kLuminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};

constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

[[noreturn]] void Bad(const char* why) { throw std::runtime_error(std::string("JPEG: ") + why); }

class Cursor {
 public:
  explicit Cursor(const std::vector<std::uint8_t>& b) : b_(b) {}
  int Byte() {
    if (pos_ >= b_.size()) Bad("unexpected end");
    return b_[pos_++];
  }
  int Word() {
    // Read in a statement of its own because the operands of | have no fixed evaluation order; the
    // high byte comes first in the file.
    const int hi = Byte();
    return hi << 8 | Byte();
  }
  std::size_t pos_ = 0;
  const std::vector<std::uint8_t>& b_;
};

void ReadQuant(Cursor& c, std::size_t end, JpegSegments& s) {
  // One segment may hold several tables back to back. Only 8-bit entries pass, and the number must
  // stay within the four slots of quant; a repeated number replaces the earlier table.
  while (c.pos_ < end) {
    const int pq = c.Byte();
    if ((pq >> 4) != 0 || (pq & 15) > 3) Bad("DQT precision or number");
    std::vector<int> t(64);
    for (int k = 0; k < 64; ++k) t[kZigzag[k]] = c.Byte();
    s.quant[pq & 15] = t;
  }
}

void ReadFrame(Cursor& c, int marker, JpegSegments& s) {
  s.frameMarker = marker;
  if (c.Byte() != 8) Bad("sample precision");
  s.height = c.Word();
  s.width = c.Word();
  const int n = c.Byte();
  for (int i = 0; i < n; ++i) {
    JpegComponent k;
    k.id = c.Byte();
    const int hv = c.Byte();
    // Both factors share a byte: 0x21 gives h = 2 and v = 1.
    k.h = hv >> 4;
    k.v = hv & 15;
    k.table = c.Byte();
    s.components.push_back(k);
  }
}

void ReadHuffman(Cursor& c, std::size_t end, JpegSegments& s) {
  while (c.pos_ < end) {
    c.Byte();  // class and number
    int symbols = 0;
    // The 16 counts, one per code length, add up to the number of symbol bytes that follow, which
    // are skipped unread.
    for (int i = 0; i < 16; ++i) symbols += c.Byte();
    c.pos_ += static_cast<std::size_t>(symbols);
    ++s.huffmanTables;
  }
}

// Skips entropy-coded data up to the next marker that is not a stuffed byte or a restart.
int SkipScan(Cursor& c) {
  for (;;) {
    if (c.Byte() != 0xFF) continue;
    int m = c.Byte();
    while (m == 0xFF) m = c.Byte();
    // FF 00 stands for a data byte FF, and D0 to D7 are restarts, so both belong to the scan. For
    // other codes the FF is already consumed and the caller gets the code alone.
    if (m != 0 && (m < 0xD0 || m > 0xD7)) return m;
  }
}

}  // namespace

JpegSegments ParseJpegSegments(const std::vector<std::uint8_t>& bytes) {
  JpegSegments s;
  Cursor c(bytes);
  if (c.Byte() != 0xFF || c.Byte() != 0xD8) Bad("no SOI");
  int marker = 0;
  if (c.Byte() != 0xFF) Bad("no marker");
  marker = c.Byte();
  for (;;) {
    if (marker == 0xD9) {
      s.endOfImage = true;
      if (c.pos_ != bytes.size()) Bad("bytes after EOI");
      return s;
    }
    const std::size_t start = c.pos_;
    const int length = c.Word();
    // The length includes its own two bytes, so the end is measured from before it and a value
    // below 2 cannot be right.
    const std::size_t end = start + static_cast<std::size_t>(length);
    if (length < 2 || end > bytes.size()) Bad("segment length");
    if (marker == 0xDB) ReadQuant(c, end, s);
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditions).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      ReadFrame(c, marker, s);
    if (marker == 0xC4) ReadHuffman(c, end, s);
    if (marker == 0xDD) s.restartInterval = true;
    // Goes to the declared end whatever was consumed, which also skips segments of no interest
    // here.
    c.pos_ = end;
    if (marker == 0xDA) {
      ++s.scans;
      marker = SkipScan(c);
      // SkipScan has already read the next marker, so the read below must not run.
      continue;
    }
    if (c.Byte() != 0xFF) Bad("no marker");
    marker = c.Byte();
  }
}

std::vector<int> ScaledStandardTable(int which, int quality) {
  // Quality must not be 0, which would divide by zero. Quality 75 gives scale 50, so an entry of
  // 16 becomes (16 * 50 + 50) / 100 = 8; quality 100 gives scale 0, and the clamp raises each
  // entry to 1.
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  std::vector<int> t(64);
  for (int i = 0; i < 64; ++i) {
    const int v = ((which == 0 ? kLuminance[i] : kChrominance[i]) * scale + 50) / 100;
    t[i] = v < 1 ? 1 : v > 255 ? 255 : v;
  }
  return t;
}

}  // namespace image_test
