// The JPEG encoder's settings as they reach the file, its errors, and the header reader.
#include <gtest/gtest.h>
#include <unistd.h>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/imaging/bitmap.h"
#include "platform/vcl/imaging/jpeg.h"
#include "tests/support/ci_skip.h"
#include "tests/support/image_jpeg_markers.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A non-trivial image: gradients with a little pseudo-random texture.
vcl::TBitmap Picture(int w, int h, vcl::TPixelFormat f) {
  // The fixed seed gives the same picture on each run. The gradient is at most 127 and the top six
  // bits of the seed at most 63, so a byte reaches 190 at most and does not wrap.
  vcl::TBitmap b;
  b.SetSize(w, h, f);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (std::size_t i = 0; i < b.RowBytes(); ++i) {
      seed = seed * 1103515245u + 12345u;
      b.ScanLine(y)[i] = static_cast<std::uint8_t>((i * 3 + y * 5) % 256 / 2 + (seed >> 26));
    }
  return b;
}

// The expected first 20 bytes: start marker, a JFIF segment of length 16, version 1.01, density
// and no thumbnail. Densities are stored high byte first, so 300 becomes 0x01, 0x2C.
Bytes Head(std::uint8_t unit, std::uint16_t x, std::uint16_t y) {
  return {0xFF,
          0xD8,
          0xFF,
          0xE0,
          0x00,
          0x10,
          'J',
          'F',
          'I',
          'F',
          0x00,
          0x01,
          0x01,
          unit,
          static_cast<std::uint8_t>(x >> 8),
          static_cast<std::uint8_t>(x),
          static_cast<std::uint8_t>(y >> 8),
          static_cast<std::uint8_t>(y),
          0x00,
          0x00};
}

struct Shape {
  const char* name;
  int w, h;
  vcl::TPixelFormat format;
};

class JpegShapeTest : public ::testing::TestWithParam<Shape> {};

// Encodes one shape and takes the file apart, checking the settings in the markers rather than the
// pixels. The header reader is then held against the same file.
TEST_P(JpegShapeTest, BaselineJfifWithQuality90TablesAndThreeComponents) {
  const Shape& s = GetParam();
  const Bytes j = vcl::EncodeJpeg(Picture(s.w, s.h, s.format), 90);
  ASSERT_GE(j.size(), 20u);
  // Encoding with a bare quality leaves the density at unit 0 and 1 x 1, which states an aspect
  // ratio and no resolution.
  EXPECT_EQ(Bytes(j.begin(), j.begin() + 20), Head(0, 1, 1));
  const image_test::JpegSegments seg = image_test::ParseJpegSegments(j);
  EXPECT_EQ(seg.frameMarker, 0xC0);
  EXPECT_EQ(seg.width, s.w);
  EXPECT_EQ(seg.height, s.h);
  ASSERT_EQ(seg.components.size(), 3u);  // gray input too: never a one-component file
  // Fields are id, horizontal and vertical sampling, and quantisation table. The brightness has 2
  // x 2 samples for each one of the two colour components, which share table 1.
  const image_test::JpegComponent expected[] = {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seg.components[i].id, expected[i].id);
    EXPECT_EQ(seg.components[i].h, expected[i].h);
    EXPECT_EQ(seg.components[i].v, expected[i].v);
    EXPECT_EQ(seg.components[i].table, expected[i].table);
  }
  // Quality 90 scales the standard tables to 200 - 2 * 90 = 20 percent, so a first entry of 16
  // becomes (16 * 20 + 50) / 100 = 3.
  EXPECT_EQ(seg.quant[0], image_test::ScaledStandardTable(0, 90));
  EXPECT_EQ(seg.quant[1], image_test::ScaledStandardTable(1, 90));
  // One DC and one AC table for brightness, and the same for colour.
  EXPECT_EQ(seg.huffmanTables, 4);
  EXPECT_EQ(seg.scans, 1);
  EXPECT_FALSE(seg.restartInterval);
  const vcl::TJpegHeaderInfo h = vcl::ReadJpegHeader(j.data(), j.size());
  EXPECT_EQ(h.Width, s.w);
  EXPECT_EQ(h.Height, s.h);
  EXPECT_EQ(h.Components, 3);
  EXPECT_FALSE(h.Grayscale);
  EXPECT_FALSE(h.Progressive);
}

// With this sampling a coding block covers 16 x 16 pixels. 17 x 9 and 1 x 1 leave partial blocks,
// so filling at the edges is exercised too.
INSTANTIATE_TEST_SUITE_P(Shapes, JpegShapeTest,
                         ::testing::Values(Shape{"Colour17x9", 17, 9, vcl::TPixelFormat::pf24bit},
                                           Shape{"Gray17x9", 17, 9, vcl::TPixelFormat::pf8bit},
                                           Shape{"OnePixel", 1, 1, vcl::TPixelFormat::pf24bit},
                                           Shape{"Colour64x48", 64, 48,
                                                 vcl::TPixelFormat::pf24bit}),
                         [](const auto& info) { return std::string(info.param.name); });

// Decodes to RGB with libjpeg (the test's own reference).
Bytes DecodeRgb(const Bytes& j) {
  // Meant for valid files: the standard error handler ends the whole process on a fatal error.
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, j.data(), j.size());
  jpeg_read_header(&d, TRUE);
  // Has to come after the header is read, which sets the default, and before decompression starts.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  Bytes out(static_cast<std::size_t>(d.output_width) * d.output_height * 3);
  while (d.output_scanline < d.output_height) {
    // The library advances output_scanline as it reads, so the target row is worked out again for
    // each call.
    JSAMPROW row = out.data() + static_cast<std::size_t>(d.output_scanline) * d.output_width * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// The third byte of each pixel is set. If the encoder took rows as red, green, blue, the picture
// would come out blue. The other bytes are not written here, so the expected zeros also rest on
// SetSize clearing the rows.
TEST(JpegEncode, BitmapBytesAreTakenAsBlueGreenRed) {
  vcl::TBitmap b;
  b.SetSize(16, 16, vcl::TPixelFormat::pf24bit);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) b.ScanLine(y)[3 * x + 2] = 255;  // red in a Windows row
  const Bytes rgb = DecodeRgb(vcl::EncodeJpeg(b, 90));
  // The tolerance allows for rounding in the lossy coding and colour conversion.
  EXPECT_NEAR(rgb[0], 255, 3);
  EXPECT_NEAR(rgb[1], 0, 3);
  EXPECT_NEAR(rgb[2], 0, 3);
}

TEST(JpegEncode, GrayLevelsStayGray) {
  vcl::TBitmap b;
  b.SetSize(16, 16, vcl::TPixelFormat::pf8bit);
  for (int y = 0; y < 16; ++y) std::fill(b.ScanLine(y), b.ScanLine(y) + 16, 100);
  const Bytes rgb = DecodeRgb(vcl::EncodeJpeg(b, 90));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], 100, 2);
}

TEST(JpegEncode, DensityOptionReachesTheHead) {
  vcl::TJpegOptions o;
  o.DensityUnit = 1;
  o.XDensity = 300;
  // A value above 0x7FFF shows that the full unsigned 16 bits reach the file.
  o.YDensity = 0xFFFB;
  const Bytes j = vcl::EncodeJpeg(Picture(8, 8, vcl::TPixelFormat::pf24bit), o);
  EXPECT_EQ(Bytes(j.begin(), j.begin() + 20), Head(1, 300, 0xFFFB));
}

// An empty bitmap gives an empty result and no exception, although libjpeg itself refuses an image
// without pixels.
TEST(JpegEncode, NoPixelsGiveNoBytes) {
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    vcl::TBitmap b;
    b.SetSize(w, h, vcl::TPixelFormat::pf24bit);
    EXPECT_TRUE(vcl::EncodeJpeg(b, 90).empty()) << w << "x" << h;
  }
}

// A row source of any size that needs memory for one row: the same mid-gray row is handed out each
// time. The counter tells how far the encoder got.
class WideRows : public vcl::TBgrRowSource {
 public:
  WideRows(int w, int h) : w_(w), h_(h), row_(static_cast<std::size_t>(w) * 3, 128) {}
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  const std::uint8_t* NextRow() override {
    ++rows;
    return row_.data();
  }
  int rows = 0;

 private:
  int w_, h_;
  Bytes row_;
};

TEST(JpegEncode, LibraryErrorBecomesJpegErrorWithItsNumber) {
  WideRows rows(70000, 2);  // wider than a JPEG can be
  try {
    vcl::EncodeJpeg(rows, vcl::TJpegOptions{}, [](std::uint8_t*, std::size_t) {});
    FAIL() << "no error";
  } catch (const vcl::EJPEG& e) {
    // The number comes from the library's own header, so the test follows the installed version.
    EXPECT_EQ(e.Message, "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG));
  }
}

// First checks how the output is cut into pieces, then that an exception thrown by the sink
// reaches the caller unchanged.
TEST(JpegEncode, SinkGetsFullPiecesAndItsExceptionPassesThrough) {
  WideRows rows(1000, 400);
  std::vector<std::size_t> pieces;
  Bytes all;
  vcl::EncodeJpeg(rows, vcl::TJpegOptions{}, [&](std::uint8_t* p, std::size_t n) {
    pieces.push_back(n);
    all.insert(all.end(), p, p + n);
  });
  ASSERT_GE(pieces.size(), 1u);
  // Only the last piece may be shorter than 4096 bytes.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], 4096u);
  EXPECT_LE(pieces.back(), 4096u);
  // Joined in order, the pieces must still form a readable file.
  EXPECT_EQ(image_test::ParseJpegSegments(all).height, 400);

  // A type local to the test cannot be mistaken for an error of the encoder or of the library.
  struct SinkFull {};
  WideRows again(1000, 400);
  EXPECT_THROW(vcl::EncodeJpeg(again, vcl::TJpegOptions{},
                               [](std::uint8_t*, std::size_t) { throw SinkFull{}; }),
               SinkFull);
  // A fresh source starts its count at 0. Fewer than 400 rows read means that the rest of the
  // image was not processed after the failure.
  EXPECT_LT(again.rows, 400);  // the encoder stopped at the failure
}

// A 24-bit BMP encoded here and by libjpeg-turbo's own cjpeg with the same settings gives
// the same file after the 20-byte head (cjpeg takes its density from the BMP).
TEST(JpegEncode, SameBytesAsCjpegAfterTheHead) {
  if (::access("/usr/bin/cjpeg", X_OK) != 0)
    QUORVIX_SKIP_UNLESS_CI("/usr/bin/cjpeg (libjpeg-turbo-progs) is not installed");
  // Neither side is a multiple of 16, so the edge blocks must match as well.
  const vcl::TBitmap b = Picture(203, 131, vcl::TPixelFormat::pf24bit);
  const fs::path bmp =
      fs::path(::testing::TempDir()) / ("cjpeg_" + std::to_string(::getpid()) + ".bmp");
  const fs::path jpg = fs::path(bmp).replace_extension(".jpg");
  b.SaveToFile(bmp.string());
  // The quality and the DCT method have to equal the encoder's own, as either one changes the
  // coefficients. The quotes keep a temporary path with spaces in one piece.
  const std::string cmd = "/usr/bin/cjpeg -quality 90 -dct float -outfile '" + jpg.string() +
                          "' '" + bmp.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(jpg, std::ios::binary);
  const Bytes theirs((std::istreambuf_iterator<char>(in)), {});
  const Bytes ours = vcl::EncodeJpeg(b, 90);
  // The files are removed before the comparison, so a mismatch leaves nothing behind.
  fs::remove(bmp);
  fs::remove(jpg);
  ASSERT_GT(theirs.size(), 20u);
  EXPECT_EQ(Bytes(ours.begin() + 20, ours.end()), Bytes(theirs.begin() + 20, theirs.end()));
}

// A reference file made with libjpeg directly.
Bytes Reference(bool gray, bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The library allocates the buffer and may replace it as it grows, so out and size are final
  // only after jpeg_finish_compress.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 24;
  c.image_height = 10;
  c.input_components = gray ? 1 : 3;
  // Must be set before jpeg_set_defaults, which picks the stored colour space from it.
  c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // Large enough for three components; a gray image uses the first 24 bytes of it.
  Bytes row(24 * 3, 90);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // Copies the finished data first, because the buffer belongs to the caller and is freed below.
  Bytes j(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return j;
}

// Covers the four combinations, so a reader that confuses the component count with the progressive
// flag fails.
TEST(JpegHeader, ReadsSizeColourAndProgression) {
  const struct {
    bool gray, progressive;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    const Bytes j = Reference(c.gray, c.progressive);
    const vcl::TJpegHeaderInfo h = vcl::ReadJpegHeader(j.data(), j.size());
    EXPECT_EQ(h.Width, 24);
    EXPECT_EQ(h.Height, 10);
    EXPECT_EQ(h.Components, c.gray ? 1 : 3);
    EXPECT_EQ(h.Grayscale, c.gray);
    EXPECT_EQ(h.Progressive, c.progressive);
  }
}

TEST(JpegHeader, RefusesWhatIsNotAJpegHeader) {
  const Bytes good = Reference(false, false);
  // Nothing at all, a start marker alone, the signature of a BMP, and a real file cut at 100
  // bytes. The cut falls within the quantisation tables, before the frame header that holds the
  // size.
  const std::vector<Bytes> bad = {
      {}, {0xFF, 0xD8}, {'B', 'M', 0, 0}, Bytes(good.begin(), good.begin() + 100)};
  for (const Bytes& b : bad)
    EXPECT_THROW(vcl::ReadJpegHeader(b.data(), b.size()), vcl::EJPEG) << b.size() << " bytes";
}

}  // namespace
