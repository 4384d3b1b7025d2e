#include "platform/vcl/imaging/bmp_file.h"

#include <algorithm>
#include <vector>

#include "platform/vcl/imaging/bmp_rows.h"

namespace vcl::bmp {
namespace {

// An encoder that skips every pixel with a delta spends 4 bytes on it, plus an end-of-line
// mark per row.
std::uint64_t RleDataBound(const Layout& l) {
  return 4ull * l.width * l.height + 2ull * l.height + 4;
}

}  // namespace

Layout ReadFileLayout(const TReadFile& file) {
  std::vector<std::uint8_t> head(std::min<std::uint64_t>(file.Size(), kMaxHeadSize));
  file.ReadAt(0, head.data(), head.size());
  return ParseFile(head.data(), head.size(), file.Size());
}

TBitmap ReadFileImage(const TReadFile& file, Layout l) {
  if (l.compressed()) {
    std::vector<std::uint8_t> bits(std::min(l.bitsSize, RleDataBound(l)));
    file.ReadAt(l.bitsOffset, bits.data(), bits.size());
    l.bitsSize = bits.size();
    return DecodeImage(l, bits.data());
  }
  // Row by row into the bitmap: the file's bytes are never held whole beside it.
  TBitmap b;
  b.SetSize(l.width, l.height, l.format());
  if (b.Empty()) return b;
  const RowDecoder decoder(l);
  std::vector<std::uint8_t> stored(l.stride);
  for (int i = 0; i < l.height; ++i) {
    file.ReadAt(l.bitsOffset + l.stride * static_cast<std::uint64_t>(i), stored.data(),
                stored.size());
    decoder.Decode(stored.data(), b.ScanLine(l.topDown ? i : l.height - 1 - i), l.format());
  }
  return b;
}

}  // namespace vcl::bmp
