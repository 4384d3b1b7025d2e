// The BMP writer, the bitmap's own limits, and the files the imaging layer reads and writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/vcl/core/file_io.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/imaging/bitmap.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every byte depends on its row and its place in the row, so swapped rows or shifted bytes show up
// in a comparison. At 24 bits row 0 starts 1, 8, 15 and row 1 starts 32, 39, 46; larger sums wrap
// at 256.
vcl::TBitmap Pattern(int w, int h, vcl::TPixelFormat f) {
  vcl::TBitmap b;
  b.SetSize(w, h, f);
  for (int y = 0; y < h; ++y)
    for (std::size_t i = 0; i < b.RowBytes(); ++i)
      b.ScanLine(y)[i] = static_cast<std::uint8_t>(y * 31 + i * 7 + 1);
  return b;
}

// A file that can't be opened gives an empty vector, not an error, so compare the result with
// expected content that isn't empty.
Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a directory of its own, named after the process and the test, so that test
// processes running side by side don't share files.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("img_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused: a directory left by a run that was cut short must not add names to
    // this one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Directory iteration has no fixed order; sorting lets tests compare the whole listing, which
  // also reveals leftover temporary files.
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir_)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
  fs::path dir_;
};

TEST(BmpWrite, Bits24FileLayout) {
  vcl::TBitmap b = Pattern(2, 2, vcl::TPixelFormat::pf24bit);
  const Bytes f = b.SaveToBytes();
  // 2 x 2 at 24 bits: rows of 6 bytes padded to 8, bottom row first.
  const Bytes head = {
      'B', 'M', 70, 0, 0,  0, 0, 0, 0, 0, 54, 0, 0, 0,         // file header
      40,  0,   0,  0, 2,  0, 0, 0, 2, 0, 0,  0, 1, 0, 24, 0,  // size, width, height, planes, bits
      0,   0,   0,  0, 16, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0};
  // 54 header bytes plus two rows of 8 make 70; the ASSERT also guards the fixed offsets used
  // below.
  ASSERT_EQ(f.size(), 70u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 54), head);
  EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 60), Bytes(b.ScanLine(1), b.ScanLine(1) + 6));
  EXPECT_EQ(Bytes(f.begin() + 60, f.begin() + 62), Bytes({0, 0}));
  EXPECT_EQ(Bytes(f.begin() + 62, f.begin() + 68), Bytes(b.ScanLine(0), b.ScanLine(0) + 6));
}

TEST(BmpWrite, Bits8GrayPaletteLayout) {
  vcl::TBitmap b = Pattern(1, 1, vcl::TPixelFormat::pf8bit);
  const Bytes f = b.SaveToBytes();
  // The palette takes 256 entries of 4 bytes, and the single pixel byte is padded to a row of 4.
  ASSERT_EQ(f.size(), 14u + 40 + 1024 + 4);
  // Little-endian: 1078 is stored as 54, 4, since 4 * 256 + 54 = 1078.
  EXPECT_EQ(f[10] | f[11] << 8, 14 + 40 + 1024);  // pixel data offset
  EXPECT_EQ(f[28], 8);                            // bit count
  EXPECT_EQ(f[46] | f[47] << 8, 256);             // colours used
  for (int i = 0; i < 256; ++i) {
    // Entries are blue, green, red and a zero byte; equal colour parts make index i the gray level
    // i.
    const Bytes entry(f.begin() + 54 + 4 * i, f.begin() + 58 + 4 * i);
    ASSERT_EQ(entry, Bytes({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                            static_cast<std::uint8_t>(i), 0}))
        << i;
  }
  EXPECT_EQ(f[54 + 1024], b.ScanLine(0)[0]);
}

TEST(BmpWrite, RoundTripsEveryPaddingAndFormat) {
  for (auto format : {vcl::TPixelFormat::pf8bit, vcl::TPixelFormat::pf24bit}) {
    // At 24 bits, widths 1 to 5 need 1, 2, 3, 0 and 1 padding bytes; at 8 bits 3, 2, 1, 0 and 3.
    // Every padding length occurs in both formats.
    for (int w = 1; w <= 5; ++w) {
      SCOPED_TRACE("width " + std::to_string(w) +
                   (format == vcl::TPixelFormat::pf8bit ? " gray" : " colour"));
      const vcl::TBitmap b = Pattern(w, 3, format);
      const Bytes file = b.SaveToBytes(), dib = b.SaveToDib();
      // The packed DIB is the file without its 14-byte file header.
      EXPECT_EQ(Bytes(file.begin() + 14, file.end()), dib);
      vcl::TBitmap fromFile, fromDib;
      fromFile.LoadFromBytes(file.data(), file.size());
      fromDib.LoadFromDib(dib.data(), dib.size());
      for (const vcl::TBitmap* r : {&fromFile, &fromDib}) {
        // Size and format are asserted first because the row comparison below relies on them.
        ASSERT_EQ(r->Width(), w);
        ASSERT_EQ(r->Height(), 3);
        ASSERT_EQ(r->PixelFormat(), format);
        for (int y = 0; y < 3; ++y)
          EXPECT_EQ(Bytes(r->ScanLine(y), r->ScanLine(y) + r->RowBytes()),
                    Bytes(b.ScanLine(y), b.ScanLine(y) + b.RowBytes()));
      }
    }
  }
}

// With no pixels at all, the height of 4 must still survive the trip.
TEST(BmpWrite, EmptyBitmapRoundTrips) {
  vcl::TBitmap b;
  b.SetSize(0, 4, vcl::TPixelFormat::pf24bit);
  const Bytes f = b.SaveToBytes();
  vcl::TBitmap r;
  r.LoadFromBytes(f.data(), f.size());
  EXPECT_EQ(r.Width(), 0);
  EXPECT_EQ(r.Height(), 4);
  EXPECT_TRUE(r.Empty());
}

TEST(BitmapLimits, SizesBeyondTheLimitsAndRowsOutsideAreRefused) {
  vcl::TBitmap b;
  const struct {
    int w, h;
  } bad[] = {
      {-1, 1}, {1, -1}, {vcl::kMaxBitmapSide + 1, 1}, {1, vcl::kMaxBitmapSide + 1}, {20000, 20000}};
  for (const auto& s : bad)
    EXPECT_THROW(b.SetSize(s.w, s.h, vcl::TPixelFormat::pf8bit), vcl::EInvalidGraphic)
        << s.w << "x" << s.h;
  b.SetSize(3, 2, vcl::TPixelFormat::pf24bit);
  EXPECT_THROW(b.ScanLine(-1), vcl::EInvalidGraphic);
  EXPECT_THROW(b.ScanLine(2), vcl::EInvalidGraphic);
  // Two rows of two 24-bit pixels need at least 12 bytes, so 11 is too short. The refused call
  // must leave the bitmap 3 wide.
  EXPECT_THROW(b.Assign(2, 2, vcl::TPixelFormat::pf24bit, Bytes(11)), vcl::EInvalidGraphic);
  EXPECT_EQ(b.Width(), 3);
}

using BitmapFiles = TempDir;

// The link itself gives way to a regular file while its target keeps its text. The final listing
// shows that no temporary file stays behind.
TEST_F(BitmapFiles, SaveReplacesSymbolicLinkInsteadOfWritingThroughIt) {
  const fs::path victim = dir_ / "victim", link = dir_ / "sctmp.bmp";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, link);
  Pattern(3, 3, vcl::TPixelFormat::pf24bit).SaveToFile(link.string());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(victim), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  vcl::TBitmap r;
  r.LoadFromFile(link.string());
  EXPECT_EQ(r.Width(), 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"sctmp.bmp", "victim"}));
}

TEST_F(BitmapFiles, SaveReplacesAnExistingFileWithMode0644) {
  const fs::path p = dir_ / "a.bmp";
  std::ofstream(p) << "old";
  // The umask belongs to the whole process and can affect the mode of new files, so it is pinned
  // for the save and then put back.
  const mode_t old = ::umask(022);
  Pattern(2, 2, vcl::TPixelFormat::pf8bit).SaveToFile(p.string());
  ::umask(old);
  EXPECT_EQ(ReadAll(p), Pattern(2, 2, vcl::TPixelFormat::pf8bit).SaveToBytes());
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(BitmapFiles, SaveIntoMissingFolderFailsAndLeavesNothing) {
  EXPECT_THROW(
      Pattern(2, 2, vcl::TPixelFormat::pf8bit).SaveToFile((dir_ / "none" / "a.bmp").string()),
      vcl::EInOutError);
  // The missing folder must not be created either.
  EXPECT_TRUE(Names().empty());
}

TEST_F(BitmapFiles, LoadRefusesWhatIsNotARegularFileOrIsALink) {
  const fs::path good = dir_ / "good.bmp";
  Pattern(2, 2, vcl::TPixelFormat::pf24bit).SaveToFile(good.string());
  // The link leads to a loadable bitmap, so only its being a link can explain the refusal.
  fs::create_symlink(good, dir_ / "link.bmp");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.bmp").c_str(), 0600),
            0);  // would block an open without O_NONBLOCK
  fs::create_directory(dir_ / "dir.bmp");
  for (const char* name : {"missing.bmp", "link.bmp", "fifo.bmp", "dir.bmp"}) {
    vcl::TBitmap b;
    EXPECT_THROW(b.LoadFromFile((dir_ / name).string()), vcl::EInOutError) << name;
  }
}

TEST_F(BitmapFiles, AtomicFileLeavesNoTraceUnlessCommitted) {
  const fs::path p = dir_ / "out.jpg";
  {
    vcl::TAtomicFile f(p.string());
    f.Write("abc", 3);
    // The temporary file sits beside its target because a rename replaces a file atomically only
    // within one file system.
    EXPECT_EQ(fs::path(f.TempPath()).parent_path(), dir_);
    EXPECT_FALSE(fs::exists(p));  // nothing visible until the rename
  }
  // The block ended without Commit, so the destructor must have removed the temporary file.
  EXPECT_TRUE(Names().empty());
  {
    vcl::TAtomicFile f(p.string());
    f.Write("abc", 3);
    f.Commit();
  }
  EXPECT_EQ(ReadAll(p), Bytes({'a', 'b', 'c'}));
  EXPECT_EQ(Names(), std::vector<std::string>{"out.jpg"});
}

}  // namespace
