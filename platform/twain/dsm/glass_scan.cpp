// What lies on the virtual glass, seen through a frame at a resolution.
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/twain/dsm/virtual_source.h"
#include "platform/vcl/core/sysutils.h"

namespace twaindsm {

namespace {

// Output pixel i of a frame starting at `origin` inches takes the source pixel under its
// centre: floor((origin + (i + 0.5) / dpi) * sourceDpi), kept inside the source.
std::vector<int> SampleMap(int count, double origin, double dpi, double sourceDpi, int sourceSize) {
  std::vector<int> map(static_cast<std::size_t>(count));
  // At 100 dpi over a 300 dpi source the ratio is 3. With an origin of 1 inch, start is 300, so
  // pixel 0 takes floor(301.5) = 301 and pixel 1 takes 304.
  const long double ratio = static_cast<long double>(sourceDpi) / dpi;
  const long double start = static_cast<long double>(origin) * sourceDpi;
  for (int i = 0; i < count; ++i) {
    const auto v = static_cast<long long>(std::floor(start + (i + 0.5L) * ratio));
    // Positions beyond the source repeat its edge pixel, so every entry is a valid index.
    map[static_cast<std::size_t>(i)] =
        static_cast<int>(std::clamp<long long>(v, 0, sourceSize - 1));
  }
  return map;
}

std::uint8_t Luma(const std::uint8_t* bgr) {
  // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255 and the result
  // always fits a byte.
  return static_cast<std::uint8_t>((bgr[2] * 299 + bgr[1] * 587 + bgr[0] * 114 + 500) / 1000);
}

// Copies one source pixel into the output's format.
void Put(const vcl::TBitmap& src, const std::uint8_t* s, vcl::TBitmap& out, std::uint8_t* d) {
  // Any format other than pf8bit is taken to start with blue, green and red bytes.
  const bool srcGray = src.PixelFormat() == vcl::TPixelFormat::pf8bit;
  if (out.PixelFormat() == vcl::TPixelFormat::pf8bit) {
    *d = srcGray ? *s : Luma(s);
  } else if (srcGray) {
    d[0] = d[1] = d[2] = *s;
  } else {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

// The test pattern in 1/100 inch cells, so every resolution sees the same picture.
void PutPattern(double xIn, double yIn, vcl::TBitmap& out, std::uint8_t* d) {
  const auto cx = static_cast<long long>(std::floor(xIn * 100));
  const auto cy = static_cast<long long>(std::floor(yIn * 100));
  // Blue alternates in quarter-inch squares, while green and red climb with y and x and restart
  // every 256 cells. At x 0.305 and y 0.105 the cells are 30 and 10, giving blue 230, green 10 and
  // red 30.
  std::uint8_t bgr[3] = {static_cast<std::uint8_t>(((cx / 25 + cy / 25) % 2) ? 230 : 40),
                         static_cast<std::uint8_t>(cy % 256), static_cast<std::uint8_t>(cx % 256)};
  if (out.PixelFormat() == vcl::TPixelFormat::pf8bit) {
    *d = Luma(bgr);
  } else {
    d[0] = bgr[0];
    d[1] = bgr[1];
    d[2] = bgr[2];
  }
}

int PixelCount(double inches, double dpi) {
  const double n = std::round(inches * dpi);
  // Written as a negation so that NaN is refused too. The check comes before the cast, which is
  // undefined for a value outside int.
  if (!(n >= 1) || n > vcl::kMaxBitmapSide)
    throw vcl::EInvalidGraphic("Scan frame too large or empty");
  return static_cast<int>(n);
}

}  // namespace

vcl::TBitmap ScanGlass(const SourceDescription& d, double areaWidth, double areaHeight,
                       const ScanSettings& s) {
  const int w = PixelCount(s.right - s.left, s.xdpi);
  const int h = PixelCount(s.bottom - s.top, s.ydpi);
  vcl::TBitmap out;
  // Only TWPT_GRAY gives 8-bit output; every other pixel type is scanned as 24-bit colour.
  out.SetSize(w, h,
              s.pixelType == TWPT_GRAY ? vcl::TPixelFormat::pf8bit : vcl::TPixelFormat::pf24bit);
  const int bpp = out.BytesPerPixel();
  if (d.glass.empty()) {
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = out.ScanLine(y);
      for (int x = 0; x < w; ++x) {
        // The half pixel samples the centre, as SampleMap does for a glass image.
        PutPattern(s.left + (x + 0.5) / s.xdpi, s.top + (y + 0.5) / s.ydpi, out, row + x * bpp);
      }
    }
    return out;
  }
  vcl::TBitmap glass;
  glass.LoadFromFile(d.glass);
  if (glass.Empty()) throw vcl::EInvalidGraphic("The glass image is empty");
  // The image is stretched over the whole scan area, so its resolution follows from its size: 2550
  // pixels across 8.5 inches make 300 dpi. The axes are worked out separately and may differ.
  // Mapping columns and rows once leaves only lookups in the pixel loop.
  const auto cols = SampleMap(w, s.left, s.xdpi, glass.Width() / areaWidth, glass.Width());
  const auto rows = SampleMap(h, s.top, s.ydpi, glass.Height() / areaHeight, glass.Height());
  const int gbpp = glass.BytesPerPixel();
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = glass.ScanLine(rows[static_cast<std::size_t>(y)]);
    std::uint8_t* row = out.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      Put(glass, src + cols[static_cast<std::size_t>(x)] * gbpp, out, row + x * bpp);
    }
  }
  return out;
}

}  // namespace twaindsm
