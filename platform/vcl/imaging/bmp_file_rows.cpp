/*
 * Hands out a BMP's rows from the top down as 24-bit pixels. The constructor picks one of two
 * ways: a compressed image is decoded whole and its file closed, any other keeps the file open and
 * NextRow reads each row by offset.
 */
#include "platform/vcl/imaging/bmp_file_rows.h"

#include <cstring>

#include "platform/vcl/core/file_io.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/imaging/bmp_file.h"
#include "platform/vcl/imaging/bmp_rows.h"

namespace vcl {

// The layout is read through file_, so file_ must stay declared before layout_.
TBmpFileRows::TBmpFileRows(const std::string& path)
    : file_(std::make_unique<TReadFile>(path)),
      layout_(std::make_unique<bmp::Layout>(bmp::ReadFileLayout(*file_))) {
  row_.resize(static_cast<std::size_t>(layout_->width) * 3);
  if (layout_->compressed()) {
    decoded_ = bmp::ReadFileImage(*file_, *layout_);
    // A null file_ is what tells NextRow to take rows from decoded_.
    file_.reset();
    return;
  }
  decoder_ = std::make_unique<bmp::RowDecoder>(*layout_);
  stored_.resize(layout_->stride);
}

TBmpFileRows::~TBmpFileRows() = default;

int TBmpFileRows::Width() const { return layout_->width; }

int TBmpFileRows::Height() const { return layout_->height; }

const std::uint8_t* TBmpFileRows::NextRow() {
  const bmp::Layout& l = *layout_;
  if (next_ >= l.height) throw EInvalidGraphic("Scan line index out of range");
  const int y = next_++;
  if (!file_) {  // decoded whole
    const std::uint8_t* src = decoded_.ScanLine(y);
    if (decoded_.PixelFormat() == TPixelFormat::pf24bit) return src;
    for (int x = 0; x < l.width; ++x)
      std::memset(&row_[3 * static_cast<std::size_t>(x)], src[x], 3);
    return row_.data();
  }
  // For a bottom-up file of 10 rows, y = 0 reads stored row 9.
  const std::uint64_t stored = l.topDown ? y : l.height - 1 - y;
  file_->ReadAt(l.bitsOffset + stored * l.stride, stored_.data(), stored_.size());
  if (l.bitCount == 24) return stored_.data();  // already blue, green, red
  decoder_->Decode(stored_.data(), row_.data(), TPixelFormat::pf24bit);
  return row_.data();
}

}  // namespace vcl
