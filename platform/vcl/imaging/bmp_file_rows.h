// The rows of a BMP file for the JPEG encoder, read as the encoder asks for them, so that a
// conversion never holds the whole image: an uncompressed file is read one row at a time;
// an RLE file (rare, and small on disk) is decoded whole first. Any thread; one object is not
// shared.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/imaging/bitmap.h"
#include "platform/vcl/imaging/jpeg.h"

namespace vcl {

class TReadFile;
namespace bmp {
struct Layout;
class RowDecoder;
}  // namespace bmp

class TBmpFileRows : public TBgrRowSource {
 public:
  // Opens and checks the file as TBitmap::LoadFromFile does (the same variants and errors;
  // never through a symbolic link). A row that cannot be read later raises EInOutError.
  explicit TBmpFileRows(const std::string& path);
  ~TBmpFileRows() override;

  int Width() const override;
  int Height() const override;
  const std::uint8_t* NextRow() override;  // blue, green, red; top row first

 private:
  std::unique_ptr<TReadFile> file_;
  std::unique_ptr<bmp::Layout> layout_;
  std::unique_ptr<bmp::RowDecoder> decoder_;
  TBitmap decoded_;  // RLE files only
  std::vector<std::uint8_t> stored_;
  std::vector<std::uint8_t> row_;
  int next_ = 0;
};

}  // namespace vcl
