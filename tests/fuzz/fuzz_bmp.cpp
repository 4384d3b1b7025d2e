// BMP reading of untrusted bytes: as a file and as a packed DIB. Whatever decodes must write
// and read back to the same pixels; anything else must be refused with EInvalidGraphic.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/imaging/bitmap.h"

namespace {

void CheckRoundTrip(const vcl::TBitmap& b) {
  const std::vector<std::uint8_t> file = b.SaveToBytes();
  vcl::TBitmap again;
  again.LoadFromBytes(file.data(), file.size());
  if (again.Width() != b.Width() || again.Height() != b.Height() ||
      again.PixelFormat() != b.PixelFormat())
    std::abort();
  for (int y = 0; y < b.Height() && b.RowBytes() > 0; ++y)
    if (std::memcmp(again.ScanLine(y), b.ScanLine(y), b.RowBytes()) != 0) std::abort();
}

void Try(const std::uint8_t* data, std::size_t size, bool dib) {
  vcl::TBitmap b;
  try {
    if (dib) {
      b.LoadFromDib(data, size);
    } else {
      b.LoadFromBytes(data, size);
    }
  } catch (const vcl::EInvalidGraphic&) {
    return;
  }
  CheckRoundTrip(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Try(data, size, false);
  if (size > 14) Try(data + 14, size - 14, true);
  return 0;
}
