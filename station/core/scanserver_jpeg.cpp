/*
 * Streams a bitmap file through the JPEG encoder into an atomically replaced output file, patching
 * the resolution into the header on the way. The encoder hands its output to a callback piece by
 * piece; the first piece is patched in memory before it is written, so the file is never reopened.
 */
#include "station/core/scanserver_jpeg.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/vcl/core/file_io.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/imaging/bmp_file_rows.h"
#include "platform/vcl/imaging/jpeg.h"
#include "station/core/scanjob.h"

namespace scanserver {
namespace {

constexpr std::size_t kSearchLength = 50;
constexpr std::uint8_t kJfifMark[] = {'J', 'F', 'I', 'F', 0};

// Deletes the BMP file when the conversion ends, whichever way.
class DeleteOnExit {
 public:
  explicit DeleteOnExit(const std::string& path) : path_(path) {}
  ~DeleteOnExit() { vcl::DeleteFile(path_); }
  DeleteOnExit(const DeleteOnExit&) = delete;
  DeleteOnExit& operator=(const DeleteOnExit&) = delete;

 private:
  // A reference, not a copy: the caller's string must outlive this object.
  const std::string& path_;
};

std::uint16_t DensityFromResolution() {
  std::lock_guard<std::mutex> lock(ScanJobLock);
  // 300 stays 300, while 70000 wraps to 4464.
  return static_cast<std::uint16_t>(ScanResolution);  // the low 16 bits
}

}  // namespace

bool SetJfifDensity(std::uint8_t* Jpeg, std::size_t size, std::uint16_t XDensity,
                    std::uint16_t YDensity) {
  const std::size_t searched = std::min(size, kSearchLength);
  const std::uint8_t* begin = Jpeg;
  const std::uint8_t* end = begin + searched;
  const std::uint8_t* mark = std::search(begin, end, std::begin(kJfifMark), std::end(kJfifMark));
  if (mark == end) return false;
  const std::uint8_t fields[] = {
      1, static_cast<std::uint8_t>(XDensity >> 8), static_cast<std::uint8_t>(XDensity),
      static_cast<std::uint8_t>(YDensity >> 8), static_cast<std::uint8_t>(YDensity)};
  // Skips the five mark bytes and the two version bytes; 300 is then stored as 1, 44.
  const std::size_t at = static_cast<std::size_t>(mark - begin) + 7;
  // Bounded by size, not by the search window: a mark at 45 puts the fields at 52 to 56.
  for (std::size_t i = 0; i < sizeof fields && at + i < size; ++i) Jpeg[at + i] = fields[i];
  return true;
}

void ConvertBmpToJpeg(const std::string& BmpPath, const std::string& JpgPath) {
  // Declared first so it is destroyed last, after the reader and the output file.
  const DeleteOnExit cleanup(BmpPath);
  const std::uint16_t density = DensityFromResolution();
  vcl::TBmpFileRows rows(BmpPath);
  vcl::TAtomicFile out(JpgPath);
  bool first = true;
  vcl::TJpegOptions options;  // quality 90; libjpeg's own density, patched below
  vcl::EncodeJpeg(rows, options, [&](std::uint8_t* data, std::size_t n) {
    if (first) SetJfifDensity(data, n, density, density);  // the first piece holds the head
    first = false;
    out.Write(data, n);
  });
  out.Commit();
}

}  // namespace scanserver
