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
  const std::uint64_t need = l.compressed() ? std::min(l.bitsSize, RleDataBound(l))
                                            : l.stride * static_cast<std::uint64_t>(l.height);
  std::vector<std::uint8_t> bits(need);
  file.ReadAt(l.bitsOffset, bits.data(), bits.size());
  l.bitsSize = need;
  return DecodeImage(l, bits.data());
}

}  // namespace vcl::bmp
