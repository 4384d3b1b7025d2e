// The BMP reader: every variant it accepts decodes to the expected pixels through each of
// its entries, and malformed input is refused without touching the bitmap.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/imaging/bitmap.h"
#include "platform/vcl/imaging/bmp_file_rows.h"
#include "tests/support/image_bmp_builder.h"

namespace {

using image_test::BmpSpec;
using Bgr = std::array<std::uint8_t, 3>;
using Bytes = std::vector<std::uint8_t>;

// A colour palette entry that is never gray.
Bgr P(int i) {
  // The bytes are in blue, green, red order, so P(1) is {10, 101, 199}. The casts wrap for large
  // i, which the 257-entry palette below relies on.
  return {static_cast<std::uint8_t>(i * 10), static_cast<std::uint8_t>(100 + i),
          static_cast<std::uint8_t>(200 - i)};
}

std::vector<Bgr> ColourPalette(int n) {
  std::vector<Bgr> p;
  for (int i = 0; i < n; ++i) p.push_back(P(i));
  return p;
}

// Pixels top row first, as the bitmap holds them.
Bytes Colour(std::vector<Bgr> pixels) {
  Bytes out;
  for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Joins the rows from the top using RowBytes, which must not count padding: a 3 x 2 gray bitmap
// has to give 6 bytes to match the expected pixels.
Bytes PixelsOf(const vcl::TBitmap& b) {
  Bytes out;
  for (int y = 0; y < b.Height(); ++y)
    out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + b.RowBytes());
  return out;
}

// Repeats each gray byte three times, so 7 becomes 7, 7, 7. A format other than pf24bit is taken
// to hold one byte per pixel.
Bytes AsBgr(const Bytes& pixels, vcl::TPixelFormat f) {
  if (f == vcl::TPixelFormat::pf24bit) return pixels;
  Bytes out;
  for (auto g : pixels) out.insert(out.end(), 3, g);
  return out;
}

// One accepted image and what it must decode to. The layout of pixels follows format: one byte per
// pixel for pf8bit, blue, green, red for pf24bit.
struct Variant {
  const char* name;
  BmpSpec bmpSpec;
  vcl::TPixelFormat format;
  Bytes pixels;     // top row first
  // Must be false when the image depends on the file header, which a packed DIB does not have.
  bool dib = true;  // also valid as a packed DIB
};

// The data are the stored rows in file order, with their padding already added. A negative h marks
// rows stored from the top.
BmpSpec MakeSpec(std::uint32_t header, int w, int h, int bits, std::uint32_t comp, Bytes data) {
  BmpSpec s;
  s.headerSize = header;
  s.width = w;
  s.height = h;
  s.bitCount = static_cast<std::uint16_t>(bits);
  s.compression = comp;
  s.bits = std::move(data);
  return s;
}

// A used count of 0 stands for the full table of the bit depth, 16 entries at 4 bits. A shorter
// palette has to pass its own length, or the pixel data would be looked for too far on.
BmpSpec WithPalette(BmpSpec s, std::vector<Bgr> palette, std::uint32_t used = 0) {
  s.palette = std::move(palette);
  s.colorsUsed = used;
  return s;
}

// Masks go in the order red, green, blue, with alpha as an optional fourth.
BmpSpec WithMasks(BmpSpec s, std::vector<std::uint32_t> masks) {
  s.masks = std::move(masks);
  return s;
}

// Three pixels of three bytes. PadRows brings the 9 bytes to 12, since BMP rows end on a multiple
// of four.
const Bytes kTop24 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
const Bytes kBottom24 = {10, 11, 12, 13, 14, 15, 16, 17, 18};
Bytes Both24() {
  Bytes b = kTop24;
  b.insert(b.end(), kBottom24.begin(), kBottom24.end());
  return b;
}

// Each entry isolates one header size, bit depth or compression. The expected pixels are worked
// out by hand rather than by the reader, so they must be recalculated when the stored bytes
// change.
std::vector<Variant> Variants() {
  using image_test::GrayPalette;
  using image_test::PadRows;
  // Bits are read from the high end. 0x60 starts 0, 1, 1 and is the bottom row; 0xA0 starts 1, 0,
  // 1 and is the top row. The palette holds only grays, so the result is pf8bit with 0 and 255.
  std::vector<Variant> v;
  // 3 x 2 images: stored rows come bottom row first unless the height is negative.
  v.push_back({"Bits1GrayPalette",
               WithPalette(MakeSpec(40, 3, 2, 1, 0, PadRows({{0x60}, {0xA0}})), GrayPalette(2)),
               vcl::TPixelFormat::pf8bit,
               {255, 0, 255, 0, 255, 255}});
  // The same bits as above, but a palette with colour in it moves the result to pf24bit.
  v.push_back({"Bits1ColourPalette",
               WithPalette(MakeSpec(40, 3, 2, 1, 0, PadRows({{0x60}, {0xA0}})), {P(0), P(1)}),
               vcl::TPixelFormat::pf24bit, Colour({P(1), P(0), P(1), P(0), P(1), P(1)})});
  // The high half of a byte is the left pixel: 0x12, 0x30 gives 1, 2, 3, and the last half byte is
  // filler.
  v.push_back({"Bits4",
               WithPalette(MakeSpec(40, 3, 2, 4, 0, PadRows({{0x01, 0x20}, {0x12, 0x30}})),
                           ColourPalette(16)),
               vcl::TPixelFormat::pf24bit, Colour({P(1), P(2), P(3), P(0), P(1), P(2)})});
  // With 4 colours declared the table takes 16 bytes instead of 64, so the pixel data start
  // earlier than in the case above.
  v.push_back({"Bits4ShortPalette",
               WithPalette(MakeSpec(40, 3, 2, 4, 0, PadRows({{0x01, 0x20}, {0x12, 0x30}})),
                           ColourPalette(4), 4),
               vcl::TPixelFormat::pf24bit, Colour({P(1), P(2), P(3), P(0), P(1), P(2)})});
  v.push_back(
      {"Bits8GrayPalette",
       WithPalette(MakeSpec(40, 3, 2, 8, 0, PadRows({{0, 1, 2}, {255, 128, 7}})), GrayPalette(256)),
       vcl::TPixelFormat::pf8bit,
       {255, 128, 7, 0, 1, 2}});
  // Index 9 has no entry in a table of 4. The pixel turns black and the file is still accepted.
  v.push_back(
      {"Bits8IndexBeyondPaletteIsBlack",
       WithPalette(MakeSpec(40, 3, 2, 8, 0, PadRows({{0, 1, 9}, {3, 2, 1}})), ColourPalette(4), 4),
       vcl::TPixelFormat::pf24bit, Colour({P(3), P(2), P(1), P(0), P(1), Bgr{0, 0, 0}})});
  // Five-bit channels are scaled to 255 with rounding. The word 0x0010 has blue 16, and 16 * 255 /
  // 31 = 131.6 gives 132; 0x0200 has green 16 and gives 132 too; 0x0001 has blue 1 and gives 8.
  v.push_back(
      {"Bits16Rgb555",
       MakeSpec(
           40, 3, 2, 16, 0,
           PadRows({{0xFF, 0x7F, 0x00, 0x7C, 0x01, 0x00}, {0x10, 0x00, 0x00, 0x02, 0x00, 0x00}})),
       vcl::TPixelFormat::pf24bit,
       Colour({{132, 0, 0}, {0, 132, 0}, {0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {8, 0, 0}})});
  // Green has six bits here, so 0x0400 means green 32, and 32 * 255 / 63 = 129.5 gives 130.
  // Reading it as five bits would give another value.
  v.push_back({"Bits16Bitfields565",
               WithMasks(MakeSpec(40, 3, 2, 16, 3,
                                  PadRows({{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00},
                                           {0x00, 0x04, 0x00, 0x00, 0x00, 0x00}})),
                         {0xF800, 0x07E0, 0x001F}),
               vcl::TPixelFormat::pf24bit,
               Colour({{0, 130, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}})});
  v.push_back({"Bits24BottomUp", MakeSpec(40, 3, 2, 24, 0, PadRows({kBottom24, kTop24})),
               vcl::TPixelFormat::pf24bit, Both24()});
  // The stored rows are swapped against the case before and the height is negative, so both must
  // give the same picture.
  v.push_back({"Bits24TopDown", MakeSpec(40, 3, -2, 24, 0, PadRows({kTop24, kBottom24})),
               vcl::TPixelFormat::pf24bit, Both24()});
  // The fourth byte of each pixel, 99, is dropped. Rows of one pixel are four bytes already and
  // need no padding.
  v.push_back({"Bits32Rgb",
               MakeSpec(40, 1, 2, 32, 0, {10, 20, 30, 99, 40, 50, 60, 99}),
               vcl::TPixelFormat::pf24bit,
               {40, 50, 60, 10, 20, 30}});
  // Ten-bit channels must be scaled down, not cut. The second pixel is 0x20000200: red and blue
  // are 512, and 512 * 255 / 1023 = 127.6 gives 128, with green 0. It is stored last and so comes
  // out on top.
  v.push_back(
      {"Bits32Bitfields10Bit",
       WithMasks(MakeSpec(40, 1, 2, 32, 3, {0xFF, 0xFF, 0xFF, 0x3F, 0x00, 0x02, 0x00, 0x20}),
                 {0x3FF00000, 0x000FFC00, 0x000003FF}),
       vcl::TPixelFormat::pf24bit,
       {128, 0, 128, 255, 255, 255}});
  v.push_back({"CoreHeader24", MakeSpec(12, 3, 2, 24, 0, PadRows({kBottom24, kTop24})),
               vcl::TPixelFormat::pf24bit, Both24()});
  // Palette entries after a 12-byte header have three bytes instead of four. With the wrong entry
  // size both the colours and the start of the pixel data would shift.
  v.push_back({"CoreHeader4TriplePalette",
               WithPalette(MakeSpec(12, 3, 2, 4, 0, PadRows({{0x01, 0x20}, {0x12, 0x30}})),
                           ColourPalette(16)),
               vcl::TPixelFormat::pf24bit, Colour({P(1), P(2), P(3), P(0), P(1), P(2)})});
  // The word 0xF800 is full red, which lands in the third output byte. The two zero bytes pad the
  // row.
  v.push_back({"Header52Bitfields",
               WithMasks(MakeSpec(52, 1, 1, 16, 3, {0x00, 0xF8, 0, 0}), {0xF800, 0x07E0, 0x001F}),
               vcl::TPixelFormat::pf24bit,
               {0, 0, 255}});
  // The red mask covers the lowest byte, so the stored order is red, green, blue and 1, 2, 3 comes
  // out as 3, 2, 1. The byte under the alpha mask is dropped.
  v.push_back({"Header56Bitfields",
               WithMasks(MakeSpec(56, 1, 1, 32, 3, {1, 2, 3, 4}),
                         {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}),
               vcl::TPixelFormat::pf24bit,
               {3, 2, 1}});
  v.push_back({"Header108Rgb", MakeSpec(108, 3, 2, 24, 0, PadRows({kBottom24, kTop24})),
               vcl::TPixelFormat::pf24bit, Both24()});
  // An alpha mask of 0 is allowed, although a colour mask has to name usable bits.
  v.push_back(
      {"Header124Bitfields",
       WithMasks(MakeSpec(124, 1, 1, 32, 3, {1, 2, 3, 4}), {0x000000FF, 0x0000FF00, 0x00FF0000, 0}),
       vcl::TPixelFormat::pf24bit,
       {3, 2, 1}});
  // 5 x 2: bottom row absolute 1,2,3 (padded) then a run of two 1s; top row skips two
  // pixels with a delta (they keep entry 0), then three 2s.
  v.push_back(
      {"Rle8",
       WithPalette(MakeSpec(40, 5, 2, 8, 1, {0, 3, 1, 2, 3, 0, 2, 1, 0, 0, 0, 2, 2, 0, 3, 2, 0, 1}),
                   ColourPalette(4), 4),
       vcl::TPixelFormat::pf24bit,
       Colour({P(0), P(0), P(2), P(2), P(2), P(1), P(2), P(3), P(1), P(1)})});
  // The run fills the single row and an end of line follows, but no end of bitmap. That is
  // accepted because no pixel is left undecided; compare RleEndsMidImage below.
  v.push_back({"Rle8WithoutEndOfBitmap",
               WithPalette(MakeSpec(40, 2, 1, 8, 1, {2, 9, 0, 0}), GrayPalette(256)),
               vcl::TPixelFormat::pf8bit,
               {9, 9}});
  // Bottom row absolute 1,2,3,1,2 in three bytes padded to four; top row a run of 3,4,3,4,3.
  v.push_back(
      {"Rle4",
       WithPalette(MakeSpec(40, 5, 2, 4, 2, {0, 5, 0x12, 0x31, 0x20, 0, 0, 0, 5, 0x34, 0, 1}),
                   ColourPalette(16)),
       vcl::TPixelFormat::pf24bit,
       Colour({P(3), P(4), P(3), P(4), P(3), P(1), P(2), P(3), P(1), P(2)})});
  // One pixel takes 3 bytes, and the trailing 0 pads the row to 4.
  BmpSpec gap = MakeSpec(40, 1, 1, 24, 0, {7, 8, 9, 0});
  gap.offBits = 14 + 40 + 4;  // the data begin after a gap of 4 bytes
  // False because the gap is known only from the offset in the file header.
  v.push_back({"PixelDataAfterGap", gap, vcl::TPixelFormat::pf24bit, {7, 8, 9}, false});
  BmpSpec table = MakeSpec(40, 1, 1, 24, 0, {7, 8, 9, 0});
  table.palette = {P(0), P(1)};
  table.colorsUsed = 2;  // an optional table before the data of a 24-bit image
  v.push_back({"Bits24WithColourTable", table, vcl::TPixelFormat::pf24bit, {7, 8, 9}});
  // An image without pixels is valid, and its other dimension must survive: here the height is
  // still 5.
  v.push_back({"ZeroWidth", MakeSpec(40, 0, 5, 24, 0, {}), vcl::TPixelFormat::pf24bit, {}});
  v.push_back({"ZeroHeight", MakeSpec(40, 7, 0, 24, 0, {}), vcl::TPixelFormat::pf24bit, {}});
  return v;
}

// The values index kRoute in VariantName, so a new or moved route needs the same change there.
enum class Route { FileBytes, Dib, FileOnDisk };

class BmpVariantTest : public ::testing::TestWithParam<std::tuple<Variant, Route>> {};

// Loads one variant by one route and compares size, format and pixels. The expectations at the end
// are shared, so the routes cannot drift apart.
TEST_P(BmpVariantTest, DecodesToExpectedPixels) {
  const auto& [c, route] = GetParam();
  vcl::TBitmap b;
  if (route == Route::Dib) {
    const Bytes dib = image_test::BuildDib(c.bmpSpec);
    b.LoadFromDib(dib.data(), dib.size());
  } else if (route == Route::FileBytes) {
    const Bytes file = image_test::BuildBmp(c.bmpSpec);
    b.LoadFromBytes(file.data(), file.size());
  } else {
    // The variant name keeps the files apart when several cases use the same folder.
    const std::string path = ::testing::TempDir() + "/variant_" + c.name + ".bmp";
    const Bytes file = image_test::BuildBmp(c.bmpSpec);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    b.LoadFromFile(path);
    // The conversion's row reader gives the same pixels, always as blue, green, red.
    vcl::TBmpFileRows rows(path);
    ASSERT_EQ(rows.Width(), c.bmpSpec.width);
    // The sign of the height gives only the row order, so the reader must report 2 for -2.
    ASSERT_EQ(rows.Height(), std::abs(c.bmpSpec.height));
    Bytes streamed;
    for (int y = 0; y < rows.Height(); ++y) {
      // Each row is copied out before the next call, so the test does not depend on how long the
      // returned pointer stays valid.
      const std::uint8_t* r = rows.NextRow();
      streamed.insert(streamed.end(), r, r + 3 * rows.Width());
    }
    EXPECT_EQ(streamed, AsBgr(c.pixels, c.format));
    std::remove(path.c_str());
  }
  EXPECT_EQ(b.Width(), c.bmpSpec.width);
  EXPECT_EQ(b.Height(), std::abs(c.bmpSpec.height));
  EXPECT_EQ(b.PixelFormat(), c.format);
  EXPECT_EQ(PixelsOf(b), c.pixels);
}

std::vector<std::tuple<Variant, Route>> VariantRoutes() {
  std::vector<std::tuple<Variant, Route>> out;
  for (const Variant& v : Variants()) {
    out.emplace_back(v, Route::FileBytes);
    out.emplace_back(v, Route::FileOnDisk);
    // An image marked as not valid as a DIB gets two cases instead of three.
    if (v.dib) out.emplace_back(v, Route::Dib);
  }
  return out;
}

// Test names must be unique and made of letters, digits and underscores, so the route is appended,
// as in Bits4_Dib.
std::string VariantName(const ::testing::TestParamInfo<std::tuple<Variant, Route>>& info) {
  static const char* const kRoute[] = {"Bytes", "Dib", "Disk"};
  return std::string(std::get<0>(info.param).name) + "_" +
         kRoute[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Variants, BmpVariantTest, ::testing::ValuesIn(VariantRoutes()),
                         VariantName);

// One faulty file. The reason is searched for as a substring of the message, so a file refused for
// some other fault does not pass.
struct Malformed {
  const char* name;
  const char* reason;  // what the message names
  Bytes bytes;
  // Set to false when the fault sits in the first 14 bytes, since cutting them off would leave a
  // valid DIB.
  bool dibToo = true;  // the fault lies in the info header or the data, not the file header
};

// These three images are valid as they stand. Each faulty case changes one of them as little as it
// can, so that the named fault is what the reader meets.
BmpSpec Good24() { return MakeSpec(40, 3, 2, 24, 0, image_test::PadRows({kBottom24, kTop24})); }
BmpSpec Good8() {
  return WithPalette(MakeSpec(40, 3, 2, 8, 0, image_test::PadRows({{0, 1, 2}, {3, 2, 1}})),
                     ColourPalette(4), 4);
}
// One row of five pixels: a run of five 1s, then the end of the bitmap.
BmpSpec GoodRle8() {
  return WithPalette(MakeSpec(40, 5, 1, 8, 1, {5, 1, 0, 1}), ColourPalette(4), 4);
}

// Changes the description before the file is built, on a copy taken by value. Use Patch to alter
// bytes of a finished file.
Bytes Build(BmpSpec s, const std::function<void(BmpSpec&)>& change) {
  change(s);
  return image_test::BuildBmp(s);
}

// The at() call throws when a patch runs past the end, so a wrong offset shows up instead of
// writing outside the vector.
Bytes Patch(Bytes b, std::size_t at, std::vector<std::uint8_t> with) {
  for (std::size_t i = 0; i < with.size(); ++i) b.at(at + i) = with[i];
  return b;
}

// The order of checks in the reader matters to these cases: where an input could break two rules,
// the reason names the one that must be reported.
std::vector<Malformed> MalformedFiles() {
  const Bytes good = image_test::BuildBmp(Good24());
  std::vector<Malformed> m;
  m.push_back({"Empty", "not a BMP file", {}});
  m.push_back({"NotBM", "not a BMP file", Patch(good, 0, {'B', 'A'}), false});
  m.push_back({"FileHeaderOnly", "truncated header", Bytes(good.begin(), good.begin() + 14)});
  // Cuts the 40-byte info header after 16 bytes.
  m.push_back({"TruncatedInfoHeader", "truncated header", Bytes(good.begin(), good.begin() + 30)});
  m.push_back({"HeaderSize64", "unsupported header",
               Build(Good24(), [](BmpSpec& s) { s.headerSize = 64; })});
  // Offset 14 holds the header size, here 0x7FFFFFFF, which has to be refused before it is used to
  // work out any position.
  m.push_back({"HeaderSizeHuge", "unsupported header", Patch(good, 14, {0xFF, 0xFF, 0xFF, 0x7F})});
  m.push_back({"PlanesZero", "planes", Build(Good24(), [](BmpSpec& s) { s.planes = 0; })});
  m.push_back({"BitCount0", "bit count", Build(Good24(), [](BmpSpec& s) { s.bitCount = 0; })});
  m.push_back({"BitCount2", "bit count", Build(Good8(), [](BmpSpec& s) { s.bitCount = 2; })});
  m.push_back({"CoreBitCount16", "bit count", Build(Good24(), [](BmpSpec& s) {
                 s.headerSize = 12;
                 s.bitCount = 16;
               })});
  m.push_back({"CompressionJpeg", "unsupported compression",
               Build(Good24(), [](BmpSpec& s) { s.compression = 4; })});
  // Compression 1 goes with 8 bits and compression 2 with 4 bits; this case and the next cross the
  // two.
  m.push_back({"Rle8With4Bits", "unsupported compression",
               Build(GoodRle8(), [](BmpSpec& s) { s.bitCount = 4; })});
  m.push_back({"Rle4With8Bits", "unsupported compression",
               Build(GoodRle8(), [](BmpSpec& s) { s.compression = 2; })});
  m.push_back({"BitfieldsWith24Bits", "unsupported compression", Build(Good24(), [](BmpSpec& s) {
                 s.compression = 3;
                 s.masks = {0xFF0000, 0xFF00, 0xFF};
               })});
  // A negative height is fine for uncompressed rows, as Bits24TopDown shows, but not together with
  // run lengths.
  m.push_back({"TopDownRle", "top-down compressed image",
               Build(GoodRle8(), [](BmpSpec& s) { s.height = -1; })});
  m.push_back({"NegativeWidth", "width", Build(Good24(), [](BmpSpec& s) { s.width = -3; })});
  // This value has no positive counterpart in 32 bits, so it must be caught before the sign is
  // removed.
  m.push_back(
      {"HeightInt32Min", "height", Build(Good24(), [](BmpSpec& s) { s.height = INT32_MIN; })});
  // The size cases start from the run-length image because its data length does not follow from
  // its dimensions, which keeps a missing-data error from being the expected one.
  m.push_back({"WidthAboveLimit", "too large",
               Build(GoodRle8(), [](BmpSpec& s) { s.width = vcl::kMaxBitmapSide + 1; })});
  m.push_back({"PixelsAboveLimit", "too large", Build(GoodRle8(), [](BmpSpec& s) {
                 // Either side alone is allowed, but 400 million pixels together are not.
                 s.width = 20000;
                 s.height = 20000;
               })});
  m.push_back(
      {"UncompressedHugeHeaderSmallFile", "truncated pixel data", Build(Good24(), [](BmpSpec& s) {
         // 60000 x 3000 passes both size limits, so the refusal must come from the data:
         // 540,000,000 bytes are claimed and 24 are there.
         s.width = 60000;
         s.height = 3000;
       })});
  m.push_back({"ColoursUsedAboveBitCount", "colour count", Build(Good8(), [](BmpSpec& s) {
                 // Eight bits can address 256 entries. The palette really has 257, so the count
                 // itself is the fault, not a short table.
                 s.colorsUsed = 257;
                 s.palette = ColourPalette(257);
               })});
  const Bytes good8 = image_test::BuildBmp(Good8());
  // Leaves 8 of the 16 palette bytes, which is two entries of four.
  m.push_back(
      {"PaletteBeyondFile", "truncated header", Bytes(good8.begin(), good8.begin() + 14 + 40 + 8)});
  // The table ends at 14 + 40 + 16 = 70, and an offset of 62 would read its last two entries as
  // pixels.
  m.push_back({"OffsetInsidePalette", "pixel data offset",
               Build(Good8(), [](BmpSpec& s) { s.offBits = 14 + 40 + 8; }), false});
  m.push_back({"OffsetInsideHeader", "pixel data offset",
               Build(Good24(), [](BmpSpec& s) { s.offBits = 20; }), false});
  // The offset becomes 0xFFFFFFF0, so adding a data size to it in 32 bits would wrap round.
  m.push_back(
      {"OffsetBeyondFile", "pixel data offset", Patch(good, 10, {0xF0, 0xFF, 0xFF, 0xFF}), false});
  // The byte cut off is padding, as each row has 9 bytes of pixels in 12. The padding of the last
  // row is thus required as well.
  m.push_back(
      {"PixelDataOneByteShort", "truncated pixel data", Bytes(good.begin(), good.end() - 1)});
  m.push_back({"MasksOverlap", "colour mask", Build(Good24(), [](BmpSpec& s) {
                 s.bitCount = 32;
                 s.compression = 3;
                 // The first two masks share bits 8 to 11.
                 s.masks = {0xFF00, 0xFF0, 0xFF};
                 // Six pixels of four bytes, so the data have the right length and the masks
                 // remain the only fault.
                 s.bits.resize(24);
               })});
  m.push_back({"MaskNotContiguous", "colour mask", Build(Good24(), [](BmpSpec& s) {
                 s.bitCount = 32;
                 s.compression = 3;
                 // The first mask has a hole of four zero bits at 16 to 19, so its value cannot be
                 // had with one shift.
                 s.masks = {0xF0F000, 0xF00, 0xFF};
                 s.bits.resize(24);
               })});
  m.push_back({"Mask16BitBeyondPixel", "colour mask", Build(Good24(), [](BmpSpec& s) {
                 s.bitCount = 16;
                 s.compression = 3;
                 // The first mask lies in bits 16 to 20, above a 16-bit pixel.
                 s.masks = {0x1F0000, 0x7E0, 0x1F};
                 // Two rows of 6 bytes, each padded to 8.
                 s.bits.resize(16);
               })});
  // A valid masked image, cut below after 6 of the 12 mask bytes.
  const Bytes masked = Build(Good24(), [](BmpSpec& s) {
    s.bitCount = 32;
    s.compression = 3;
    s.masks = {0xFF0000, 0xFF00, 0xFF};
    s.bits.resize(24);
  });
  m.push_back(
      {"MasksMissing", "truncated header", Bytes(masked.begin(), masked.begin() + 14 + 40 + 6)});
  m.push_back({"RleRunBeyondRow", "RLE run beyond the image", Build(GoodRle8(), [](BmpSpec& s) {
                 // A run of 6 in a row of 5 must be refused, not carried on into the next row.
                 s.bits = {6, 1, 0, 1};
               })});
  // Six literal pixels need no pad byte, so the end marker follows directly and the width is the
  // only thing exceeded.
  m.push_back({"RleAbsoluteBeyondRow", "RLE run beyond the image",
               Build(GoodRle8(), [](BmpSpec& s) { s.bits = {0, 6, 1, 1, 1, 1, 1, 1, 0, 1}; })});
  m.push_back({"RleAbsoluteTruncated", "truncated RLE data", Build(GoodRle8(), [](BmpSpec& s) {
                 // Four literals are announced and two follow.
                 s.bits = {0, 4, 1, 1};
               })});
  // The delta moves 6 to the right in a row of 5.
  m.push_back({"RleDeltaBeyondImage", "RLE delta beyond the image",
               Build(GoodRle8(), [](BmpSpec& s) { s.bits = {0, 2, 6, 0, 0, 1}; })});
  m.push_back({"RleDeltaTruncated", "truncated RLE data", Build(GoodRle8(), [](BmpSpec& s) {
                 // The delta has its horizontal step but lacks the vertical one.
                 s.bits = {0, 2, 1};
               })});
  // The end of line moves past the only row, so even a run of one pixel has nowhere to go.
  m.push_back({"RleRunAfterLastRow", "RLE run beyond the image",
               Build(GoodRle8(), [](BmpSpec& s) { s.bits = {5, 1, 0, 0, 1, 1}; })});
  m.push_back({"RleEndsMidImage", "truncated RLE data", Build(GoodRle8(), [](BmpSpec& s) {
                 // Three of five pixels are set when the data stop.
                 s.bits = {3, 1};
               })});
  m.push_back(
      {"RleNoData", "truncated RLE data", Build(GoodRle8(), [](BmpSpec& s) { s.bits = {}; })});
  return m;
}

class BmpMalformedTest : public ::testing::TestWithParam<Malformed> {};

// Loads into a bitmap that already has content. Its size, format and marker byte must survive, so
// a reader has to finish its checks and decoding before it replaces anything.
TEST_P(BmpMalformedTest, RefusedAndBitmapUnchanged) {
  const Malformed& c = GetParam();
  vcl::TBitmap b;
  b.SetSize(2, 1, vcl::TPixelFormat::pf8bit);
  b.ScanLine(0)[1] = 77;
  try {
    b.LoadFromBytes(c.bytes.data(), c.bytes.size());
    // This does not end the test, so the state of the bitmap is still reported when a file is
    // wrongly accepted.
    ADD_FAILURE() << "accepted";
  } catch (const vcl::EInvalidGraphic& e) {
    EXPECT_NE(e.Message.find(c.reason), std::string::npos) << e.Message;
  }
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.PixelFormat(), vcl::TPixelFormat::pf8bit);
  EXPECT_EQ(b.ScanLine(0)[1], 77);
  // The length guard also keeps the subtraction below from wrapping for the empty input. A file of
  // exactly 14 bytes has nothing left to load.
  if (c.dibToo &&
      c.bytes.size() > 14) {  // the same headers without the file header, as a packed DIB
    // Only the exception type is checked, as the message may differ when there is no file header.
    EXPECT_THROW(b.LoadFromDib(c.bytes.data() + 14, c.bytes.size() - 14), vcl::EInvalidGraphic);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BmpMalformedTest, ::testing::ValuesIn(MalformedFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
