// What a scan of the glass returns: the frame at the resolution, nearest pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/imaging/bitmap.h"
#include "tests/support/core_qt.h"
#include "tests/support/twain_sources.h"

namespace {

using nlohmann::json;

// Scan runs the whole path from description to bitmap. Members are destroyed in reverse order, so
// the component goes before the folder its sources were read from.
class Glass : public testsupport::QtApplicationTest {
 protected:
  void TearDown() override { t.UnloadLibrary(); }

  // One native scan of the 850 x 1100 glass (100 dpi on 8.5 x 11 in).
  vcl::TBitmap Scan(double dpi, TW_UINT16 pixelType, const double* frame, bool withGlass = true) {
    json d = testsupport::BasicSource("Glass");
    // Fields set by a test replace the basic ones; the glass is added afterwards, so it overrides
    // both.
    d.update(settings);
    if (withGlass) {
      sources.WriteGlass("glass.bmp", 850, 1100, testsupport::GlassPixel);
      d["glass"] = "glass.bmp";
    }
    // Written before the manager is loaded, which is when the folder is read. Each Scan reuses the
    // same file name, so source 0 stays the only one.
    sources.WriteSource("glass", d);
    vcl::TBitmap result;
    bool done = false;
    // The handler refers to locals of this call, so every Scan installs its own before enabling
    // the source.
    t.OnTwainAcquire = [&](vcl::TObject*, int, vcl::TBitmap& image, bool&) {
      result = image;
      done = true;
    };
    EXPECT_TRUE(t.LoadLibrary());
    EXPECT_TRUE(t.LoadSourceManager());
    twain::TTwainSource* s = t.GetSource(0);
    s->SetLoaded(true);
    s->SetTransferMechanism(twain::TTwainTransferMode::ttmNative);
    s->SetPixelType(pixelType);
    EXPECT_EQ(s->SetXResolution(dpi), 0);
    EXPECT_EQ(s->SetYResolution(dpi), 0);
    if (frame) {
      // Left, top, right and bottom, in inches.
      EXPECT_TRUE(s->SetImageLayoutFrame(frame[0], frame[1], frame[2], frame[3]));
    }
    EXPECT_TRUE(s->EnableSource(false, false));
    // Disabled again once its transfers have run, with or without an image.
    EXPECT_TRUE(
        testsupport::PumpUntil([&] { return !s->Enabled(); }, std::chrono::milliseconds(10000)));
    EXPECT_TRUE(done) << "no image reached the handler";
    // Unloading lets the next Scan in the same test load a manager that reads the rewritten
    // description.
    t.UnloadSourceManager();
    return result;
  }

  // Compares one 24-bit pixel, stored as blue, green, red, with the glass pixel it should come
  // from.
  static void ExpectPixel(const vcl::TBitmap& b, int x, int y, int gx, int gy) {
    const auto want = testsupport::GlassPixel(gx, gy);
    const std::uint8_t* p = b.ScanLine(y) + 3 * x;
    ASSERT_TRUE(p[0] == want[0] && p[1] == want[1] && p[2] == want[2])
        << "pixel " << x << "," << y << " should be glass " << gx << "," << gy;
  }

  json settings = json::object();  // more fields of the description
  testsupport::TwainSourceFolder sources;
  twain::TwainComponent t;
};

TEST_F(Glass, WholeGlassAtItsOwnResolutionIsUnchanged) {
  const vcl::TBitmap b = Scan(100, TWPT_RGB, nullptr);
  ASSERT_EQ(b.Width(), 850);
  ASSERT_EQ(b.Height(), 1100);
  for (int y = 0; y < 1100; ++y) {
    for (int x = 0; x < 850; ++x) ExpectPixel(b, x, y, x, y);
  }
}

TEST_F(Glass, HalfResolutionTakesThePixelUnderEachCentre) {
  const vcl::TBitmap b = Scan(50, TWPT_RGB, nullptr);
  ASSERT_EQ(b.Width(), 425);
  ASSERT_EQ(b.Height(), 550);
  for (int y = 0; y < 550; y += 7) {
    // An output pixel covers two glass pixels each way, and its centre falls at 2 * (x + 0.5): for
    // x = 3 that is 7, so glass column 7 is taken.
    for (int x = 0; x < 425; x += 5) ExpectPixel(b, x, y, 2 * x + 1, 2 * y + 1);
  }
}

TEST_F(Glass, FrameIsCutFromTheGlass) {
  const double frame[] = {1, 2, 3, 4};
  const vcl::TBitmap b = Scan(100, TWPT_RGB, frame);
  ASSERT_EQ(b.Width(), 200);
  ASSERT_EQ(b.Height(), 200);
  for (int y = 0; y < 200; y += 3) {
    // At 100 dpi the frame's left edge of 1 in is glass column 100 and its top edge of 2 in is row
    // 200.
    for (int x = 0; x < 200; x += 3) ExpectPixel(b, x, y, 100 + x, 200 + y);
  }
}

TEST_F(Glass, FrameSizeIsRounded) {
  // 1.004 in gives 100.4 pixels and becomes 100; 1.006 in gives 100.6 and becomes 101.
  const double down[] = {0, 0, 1.004, 1.0};
  EXPECT_EQ(Scan(100, TWPT_RGB, down).Width(), 100);
  const double up[] = {0, 0, 1.006, 1.0};
  EXPECT_EQ(Scan(100, TWPT_RGB, up).Width(), 101);
  const double twice[] = {0.5, 0.5, 1.5, 2.5};
  const vcl::TBitmap b = Scan(200, TWPT_RGB, twice);
  EXPECT_EQ(b.Width(), 200);
  EXPECT_EQ(b.Height(), 400);
  ExpectPixel(b, 0, 0, 50, 50);
  // Column 3 has its centre at 0.5 + 3.5 / 200 = 0.5175 in, glass column 51; row 1 has it at
  // 0.5075 in, glass row 50.
  ExpectPixel(b, 3, 1, 51, 50);
}

int Luma(int x, int y) {
  const auto px = testsupport::GlassPixel(x, y);
  // The weights add up to 1000 and the 500 rounds to nearest. Glass pixel 17,3 has blue 17, green
  // 3, red 26: 11473 + 500 over 1000 gives 11.
  return (px[2] * 299 + px[1] * 587 + px[0] * 114 + 500) / 1000;
}

TEST_F(Glass, GrayIsTheLuminanceOfTheGlass) {
  const vcl::TBitmap b = Scan(100, TWPT_GRAY, nullptr);
  ASSERT_EQ(b.PixelFormat(), vcl::TPixelFormat::pf8bit);
  for (const auto& [x, y] : {std::pair{0, 0}, {17, 3}, {849, 1099}, {400, 555}}) {
    EXPECT_EQ(b.ScanLine(y)[x], Luma(x, y)) << x << "," << y;
  }
}

TEST_F(Glass, GrayFromADriverThatLeavesTheColourCountZero) {
  // biClrUsed 0 stands for the full palette: the rows start after its 256 entries.
  settings["nativeColorsUsedZero"] = true;
  const double frame[] = {1, 2, 4, 7};
  const vcl::TBitmap b = Scan(100, TWPT_GRAY, frame);
  ASSERT_EQ(b.PixelFormat(), vcl::TPixelFormat::pf8bit);
  ASSERT_EQ(b.Width(), 300);
  ASSERT_EQ(b.Height(), 500);
  // Every pixel is compared: rows read 1024 bytes too early would show palette bytes as picture.
  for (int y = 0; y < 500; ++y) {
    for (int x = 0; x < 300; ++x) {
      ASSERT_EQ(b.ScanLine(y)[x], Luma(100 + x, 200 + y)) << x << "," << y;
    }
  }
}

TEST_F(Glass, WithoutGlassTheTestPatternIsTheSameEveryTime) {
  const double frame[] = {1, 1, 2, 2};
  const vcl::TBitmap a = Scan(100, TWPT_RGB, frame, false);
  const vcl::TBitmap b = Scan(100, TWPT_RGB, frame, false);
  ASSERT_EQ(a.Width(), 100);
  ASSERT_EQ(b.Width(), 100);
  bool varied = false;
  for (int y = 0; y < 100; ++y) {
    ASSERT_EQ(0, std::memcmp(a.ScanLine(y), b.ScanLine(y), a.RowBytes()));
    // Only the first byte of each row is compared with row 0, so the pattern has to change down
    // the image.
    varied = varied || a.ScanLine(y)[0] != a.ScanLine(0)[0];
  }
  EXPECT_TRUE(varied) << "a pattern, not a flat image";
}

// The missing picture does not stop the source from loading or being enabled. The failure comes
// with the transfer, reaches OnAcquireError exactly once, and the source is then disabled.
TEST_F(Glass, UnreadableGlassFailsTheTransfer) {
  json d = testsupport::BasicSource("Broken glass");
  d["glass"] = "missing.bmp";
  sources.WriteSource("glass", d);
  std::vector<int> errors;
  t.OnAcquireError = [&](vcl::TObject*, int, std::uint16_t rc, std::uint16_t) {
    errors.push_back(rc);
  };
  ASSERT_TRUE(t.LoadLibrary());
  ASSERT_TRUE(t.LoadSourceManager());
  twain::TTwainSource* s = t.GetSource(0);
  s->SetLoaded(true);
  s->SetTransferMechanism(twain::TTwainTransferMode::ttmNative);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(s->EnableSource(false, false));
  EXPECT_TRUE(testsupport::PumpUntil([&] { return !s->Enabled(); }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, std::vector<int>{TWRC_FAILURE});
  EXPECT_NE(err.find("scan failed"), std::string::npos) << err;
}

}  // namespace
