// The conversion of a scan's BMP file into the job's JPEG file, and the JFIF density patch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/imaging/bitmap.h"
#include "platform/vcl/imaging/jpeg.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_jpeg.h"
#include "tests/support/ci_skip.h"
#include "tests/support/image_bmp_builder.h"
#include "tests/support/image_jpeg_markers.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as an empty vector, which is why callers check the size
// before they slice off the first 20 bytes.
Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// converter sees the complete file.
void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Fills the rows with a gradient plus noise from a fixed seed, so two calls with the same
// arguments give the same pixels. The gradient stays below 200 and the noise (the top five bits of
// seed) below 32, so the sum, at most 230, fits in a byte.
vcl::TBitmap Picture(int w, int h, vcl::TPixelFormat f) {
  vcl::TBitmap b;
  b.SetSize(w, h, f);
  std::uint32_t seed = 99;
  for (int y = 0; y < h; ++y)
    for (std::size_t i = 0; i < b.RowBytes(); ++i) {
      seed = seed * 1103515245u + 12345u;
      b.ScanLine(y)[i] = static_cast<std::uint8_t>((i + 2 * y) % 200 + (seed >> 27));
    }
  return b;
}

// Builds the expected first 20 bytes: the start marker, then the JFIF segment with unit 1 (dots
// per inch) and the same density for both axes, high byte first. For 300 (0x012C) the density
// bytes are 01 2C 01 2C.
Bytes Head(std::uint16_t density) {
  const auto hi = static_cast<std::uint8_t>(density >> 8), lo = static_cast<std::uint8_t>(density);
  return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I',  'F',
          0x00, 0x01, 0x01, 0x01, hi,   lo,   hi,  lo,  0x00, 0x00};
}

class Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    scanserver::ResetStateForTest();
    // Process id and test name keep parallel runs apart.
    dir_ = fs::path(::testing::TempDir()) /
           ("conv_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an aborted run with the same name would otherwise show up in Names().
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    bmp_ = dir_ / "sctmp.bmp";
    jpg_ = dir_ / "sctmp.jpg";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    scanserver::ResetStateForTest();
  }
  // The resolution is not an argument of the conversion but shared job state, so it is written
  // under the job's lock, before Convert() runs.
  static void SetResolution(std::int32_t dpi) {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::ScanResolution = dpi;
  }
  void Convert() { scanserver::ConvertBmpToJpeg(bmp_.string(), jpg_.string()); }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir_)) n.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(n.begin(), n.end());
    return n;
  }
  fs::path dir_, bmp_, jpg_;
};

// The resolution is cut to 16 bits, not clamped: 70000 is 0x11170 and leaves 0x1170, and -5 leaves
// 0xFFFB.
TEST_F(Conversion, DensityIsTheLow16BitsOfTheResolution) {
  const struct {
    std::int32_t resolution;
    std::uint16_t density;
  } cases[] = {{300, 0x012C}, {100, 0x0064}, {70000, 0x1170}, {-5, 0xFFFB}};
  const vcl::TBitmap b = Picture(40, 30, vcl::TPixelFormat::pf24bit);
  const Bytes encoded = vcl::EncodeJpeg(b, 90);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    SetResolution(c.resolution);
    // Written again for each case because the conversion deletes its BMP.
    b.SaveToFile(bmp_.string());
    Convert();
    const Bytes j = ReadAll(jpg_);
    ASSERT_GT(j.size(), 20u);
    EXPECT_EQ(Bytes(j.begin(), j.begin() + 20), Head(c.density));
    // One encoding: apart from the five density bytes it is the encoder's own output.
    EXPECT_EQ(Bytes(j.begin() + 20, j.end()), Bytes(encoded.begin() + 20, encoded.end()));
    EXPECT_EQ(Names(), std::vector<std::string>{"sctmp.jpg"});  // BMP gone, no temporary left
  }
}

// Gray, palette and 1-bit scans are written as three-component YCbCr, never as gray JPEGs.
TEST_F(Conversion, EveryInputBecomesThreeComponentsSampled2x2And1x1) {
  using image_test::BmpSpec;
  BmpSpec oneBit;
  oneBit.width = 20;
  oneBit.height = 3;
  oneBit.bitCount = 1;
  oneBit.palette = image_test::GrayPalette(2);
  // Twenty 1-bit pixels take three bytes, the last one half used; PadRows brings the rows to the
  // alignment a BMP needs.
  oneBit.bits = image_test::PadRows({{0xF0, 0x0F, 0xA0}, {0x55, 0xAA, 0x50}, {0xFF, 0x00, 0xF0}});
  BmpSpec rle8;
  rle8.width = 4;
  rle8.height = 1;
  rle8.bitCount = 8;
  rle8.compression = 1;
  rle8.palette = {{0, 0, 255}, {255, 0, 0}};
  rle8.colorsUsed = 2;
  // Two pixels of index 0, two pixels of index 1, then the pair 0, 1 that ends the bitmap.
  rle8.bits = {2, 0, 2, 1, 0, 1};
  BmpSpec bits32;
  bits32.width = 2;
  bits32.height = 2;
  bits32.bitCount = 32;
  bits32.bits = Bytes(16, 200);
  const struct {
    const char* name;
    Bytes file;
  } inputs[] = {
      {"gray8", Picture(33, 17, vcl::TPixelFormat::pf8bit).SaveToBytes()},
      {"colour24", Picture(33, 17, vcl::TPixelFormat::pf24bit).SaveToBytes()},
      {"bits1", image_test::BuildBmp(oneBit)},
      {"rle8", image_test::BuildBmp(rle8)},
      {"bits32", image_test::BuildBmp(bits32)},
  };
  SetResolution(200);
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.name);
    WriteAll(bmp_, in.file);
    Convert();
    const Bytes j = ReadAll(jpg_);
    const image_test::JpegSegments s = image_test::ParseJpegSegments(j);
    ASSERT_EQ(s.components.size(), 3u);
    // Packs both sampling factors into one number: 22 means 2x2 for luminance, and 11 below means
    // 1x1 for each colour component.
    EXPECT_EQ(s.components[0].h * 10 + s.components[0].v, 22);
    EXPECT_EQ(s.components[1].h * 10 + s.components[1].v, 11);
    EXPECT_EQ(s.components[2].h * 10 + s.components[2].v, 11);
    // 0xC0 marks a baseline frame, not a progressive one.
    EXPECT_EQ(s.frameMarker, 0xC0);
    EXPECT_EQ(s.quant[0], image_test::ScaledStandardTable(0, 90));
    EXPECT_EQ(s.quant[1], image_test::ScaledStandardTable(1, 90));
    // The input is decoded separately, so the JPEG's size is checked against the BMP itself and
    // not against numbers repeated here.
    vcl::TBitmap original;
    original.LoadFromBytes(in.file.data(), in.file.size());
    EXPECT_EQ(s.width, original.Width());
    EXPECT_EQ(s.height, original.Height());
    EXPECT_FALSE(fs::exists(bmp_));
  }
}

// Uses cjpeg as an independent reference for quality 90 with the floating-point DCT. The first 20
// bytes are left out because they carry the density, which cjpeg is not told about.
TEST_F(Conversion, SameBytesAsCjpegAfterTheHead) {
  if (::access("/usr/bin/cjpeg", X_OK) != 0)
    QUORVIX_SKIP_UNLESS_CI("/usr/bin/cjpeg (libjpeg-turbo-progs) is not installed");
  const fs::path copy = dir_ / "copy.bmp", theirs = dir_ / "cjpeg.jpg";
  Picture(317, 229, vcl::TPixelFormat::pf24bit).SaveToFile(bmp_.string());
  // cjpeg needs its own copy, since Convert() removes the original.
  fs::copy_file(bmp_, copy);
  SetResolution(300);
  Convert();
  const std::string cmd = "/usr/bin/cjpeg -quality 90 -dct float -outfile '" + theirs.string() +
                          "' '" + copy.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const Bytes a = ReadAll(jpg_), b = ReadAll(theirs);
  ASSERT_GT(b.size(), 20u);
  EXPECT_EQ(Bytes(a.begin() + 20, a.end()), Bytes(b.begin() + 20, b.end()));
}

// A zero width or height is no error: the BMP is removed and the JPEG ends up with no bytes. The
// three bytes written beforehand show that an older file does not survive.
TEST_F(Conversion, BitmapWithoutPixelsGivesAnEmptyFile) {
  for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}}) {
    vcl::TBitmap b;
    b.SetSize(w, h, vcl::TPixelFormat::pf24bit);
    b.SaveToFile(bmp_.string());
    WriteAll(jpg_, {1, 2, 3});
    Convert();
    EXPECT_EQ(fs::file_size(jpg_), 0u);
    EXPECT_FALSE(fs::exists(bmp_));
  }
}

// The old file must stay intact behind a descriptor that is already open, so the new JPEG has to
// take over the name as a separate file. Truncating and rewriting in place would change what the
// reader sees.
TEST_F(Conversion, AnExistingFileIsReplacedAndAReaderKeepsTheOldOneWhole) {
  const Bytes old(10000, 0xAB);
  WriteAll(jpg_, old);
  const int reader = ::open(jpg_.c_str(), O_RDONLY);  // a STARTTRANS under way
  ASSERT_GE(reader, 0);
  Picture(64, 64, vcl::TPixelFormat::pf24bit).SaveToFile(bmp_.string());
  SetResolution(300);
  Convert();
  // One byte larger than the old file, so growth would be noticed too.
  Bytes seen(old.size() + 1);
  const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
  ::close(reader);
  // A failed read counts as zero bytes; casting -1 to size_t would ask for a huge buffer.
  seen.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  EXPECT_EQ(seen, old);
  const Bytes now = ReadAll(jpg_);
  ASSERT_GT(now.size(), 20u);
  EXPECT_EQ(Bytes(now.begin(), now.begin() + 20), Head(300));
}

TEST_F(Conversion, SymbolicLinksAreNeverFollowed) {
  const fs::path victim = dir_ / "victim";
  WriteAll(victim, {'k', 'e', 'e', 'p'});
  // A link planted at the JPEG path is replaced by the new file.
  fs::create_symlink(victim, jpg_);
  Picture(16, 16, vcl::TPixelFormat::pf24bit).SaveToFile(bmp_.string());
  Convert();
  EXPECT_FALSE(fs::is_symlink(jpg_));
  EXPECT_EQ(ReadAll(victim), Bytes({'k', 'e', 'e', 'p'}));
  // A link planted at the BMP path is not read; the link itself is removed.
  const fs::path realBmp = dir_ / "real.bmp";
  Picture(16, 16, vcl::TPixelFormat::pf24bit).SaveToFile(realBmp.string());
  fs::create_symlink(realBmp, bmp_);
  const Bytes before = ReadAll(jpg_);
  EXPECT_THROW(Convert(), vcl::EInOutError);
  // symlink_status looks at the link itself. A plain exists() would follow it and report on
  // real.bmp.
  EXPECT_FALSE(fs::exists(fs::symlink_status(bmp_)));
  EXPECT_TRUE(fs::exists(realBmp));
  EXPECT_EQ(ReadAll(jpg_), before);
}

// The BMP is consumed even when the conversion throws, while the previous JPEG keeps its bytes and
// no partial or temporary file stays behind.
TEST_F(Conversion, FailuresDeleteTheBmpAndLeaveAnEarlierJpegAsItWas) {
  const Bytes earlier = {9, 9, 9};
  struct Case {
    const char* name;
    Bytes bmp;  // empty: no BMP file at all
    bool missingFolder;
  };
  Bytes truncated = Picture(8, 8, vcl::TPixelFormat::pf24bit).SaveToBytes();
  // Cuts into the last pixel row, leaving the headers complete.
  truncated.resize(truncated.size() - 5);
  const Case cases[] = {
      {"missing", {}, false},
      {"truncated", truncated, false},
      {"notABitmap", {'h', 'e', 'l', 'l', 'o'}, false},
      {"jpegCannotBeCreated", Picture(8, 8, vcl::TPixelFormat::pf24bit).SaveToBytes(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(jpg_, earlier);
    if (!c.bmp.empty()) WriteAll(bmp_, c.bmp);
    // The parent folder "gone" does not exist, so a valid BMP still fails when the output is
    // created. The earlier JPEG at jpg_ is checked all the same.
    const fs::path target = c.missingFolder ? dir_ / "gone" / "sctmp.jpg" : jpg_;
    EXPECT_THROW(scanserver::ConvertBmpToJpeg(bmp_.string(), target.string()), vcl::Exception);
    EXPECT_FALSE(fs::exists(bmp_));
    EXPECT_EQ(ReadAll(jpg_), earlier);
    EXPECT_EQ(Names(), std::vector<std::string>{"sctmp.jpg"});
  }
}

// Only the mark has to lie in the first 50 bytes. At 45 it fills bytes 45 to 49 and counts,
// although the patched fields at 52 to 56 lie beyond the limit; at 46 its last byte is byte 50 and
// it is ignored.
TEST(JfifDensity, PatchesOnlyAMarkWhollyWithinTheFirst50Bytes) {
  struct Case {
    const char* name;
    std::size_t markAt;  // where "JFIF\0" is placed; npos: nowhere
    std::size_t size;
    bool patched;
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const Case cases[] = {
      {"libjpegPlace", 6, 100, true},      {"lastWhollyInside", 45, 100, true},
      {"straddlesByte50", 46, 100, false}, {"none", kNone, 100, false},
      {"shortBuffer", 6, 15, true},        {"tooShortForMark", 0, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b(c.size, 0x33);
    // Five bytes are placed, the fifth being the literal's terminating zero, which belongs to the
    // mark. A four-byte buffer has no room for it and so holds no match.
    if (c.markAt != kNone)
      for (std::size_t i = 0; i < 5 && c.markAt + i < b.size(); ++i)
        b[c.markAt + i] = static_cast<std::uint8_t>("JFIF"[i]);
    Bytes expected = b;
    if (c.patched) {
      // The fields start 7 bytes after the mark's start, past its five bytes and the two version
      // bytes: unit 1, then 300 as 01 2C and 0xFFFB as FF FB.
      const Bytes fields = {1, 0x01, 0x2C, 0xFF, 0xFB};
      // The bound mirrors clipping at the buffer's end. With the mark at 6 and 15 bytes in all,
      // only bytes 13 and 14 change, yet the result is still true.
      for (std::size_t i = 0; i < 5 && c.markAt + 7 + i < b.size(); ++i)
        expected[c.markAt + 7 + i] = fields[i];
    }
    EXPECT_EQ(scanserver::SetJfifDensity(b.data(), b.size(), 300, 0xFFFB), c.patched);
    // Compares the whole buffer, so a write outside the five fields would fail as well.
    EXPECT_EQ(b, expected);
  }
}

// The marks at 2 and 20 put their fields at 9 to 13 and 27 to 31; the second group must stay zero.
// The distinct bytes of 0x0102 and 0x0304 would reveal swapped axes or byte order.
TEST(JfifDensity, TheFirstOfTwoMarksIsPatched) {
  Bytes b(60, 0);
  std::copy_n("JFIF", 5, b.begin() + 2);
  std::copy_n("JFIF", 5, b.begin() + 20);
  scanserver::SetJfifDensity(b.data(), b.size(), 0x0102, 0x0304);
  EXPECT_EQ(Bytes(b.begin() + 9, b.begin() + 14), Bytes({1, 1, 2, 3, 4}));
  EXPECT_EQ(Bytes(b.begin() + 27, b.begin() + 32), Bytes(5, 0));
}

}  // namespace
