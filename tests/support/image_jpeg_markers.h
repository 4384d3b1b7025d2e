// Reads the marker segments of a baseline JPEG file, for tests of what the encoder wrote.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace image_test {

struct JpegComponent {
  int id = 0;
  int h = 0;      // horizontal sampling factor
  int v = 0;      // vertical sampling factor
  int table = 0;  // quantisation table
};

struct JpegSegments {
  int frameMarker = 0;  // 0xC0 baseline, 0xC2 progressive, ...
  int width = 0;
  int height = 0;
  std::vector<JpegComponent> components;
  // Quantisation tables by number, in natural (row by row) order; empty when not defined.
  std::array<std::vector<int>, 4> quant;
  int huffmanTables = 0;  // tables, not segments
  int scans = 0;
  bool restartInterval = false;
  bool endOfImage = false;
};

// Throws std::runtime_error when the bytes are not a well-formed sequence of segments.
JpegSegments ParseJpegSegments(const std::vector<std::uint8_t>& bytes);

// The JPEG standard's example tables (luminance 0, chrominance 1) scaled for a quality as
// libjpeg does it, natural order.
std::vector<int> ScaledStandardTable(int which, int quality);

}  // namespace image_test
