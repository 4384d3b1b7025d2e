// Reading a BMP file's layout and image from an open file. Internal to the imaging layer.
#pragma once

#include "platform/vcl/core/file_io.h"
#include "platform/vcl/imaging/bitmap.h"
#include "platform/vcl/imaging/bmp_layout.h"

namespace vcl::bmp {

// The headers and palette, checked against the file's size.
Layout ReadFileLayout(const TReadFile& file);

// The whole image. Reads only the bytes the image can need: the rows of an uncompressed
// image; for RLE at most what an encoder can spend on every pixel (a hostile file's extra
// bytes are never loaded).
TBitmap ReadFileImage(const TReadFile& file, Layout layout);

}  // namespace vcl::bmp
