// JPEG conversion of a scan's BMP file and its JFIF density (module scanserver).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace scanserver {

// Main thread. Reads the BMP file BmpPath (never through a symbolic link) and writes JpgPath
// as a baseline JFIF file, quality 90, whose density is the low 16 bits of ScanResolution
// (read under ScanJobLock) in dots per inch for both axes. A bitmap without pixels gives an
// empty file. The rows are streamed from the BMP file into the encoder and the output into
// the file, so the image is never held whole. The JPEG file is replaced atomically: written
// under a temporary name in its folder and renamed over JpgPath when complete, so a reader
// never sees a torn file and a failure leaves an earlier file as it was. BmpPath is deleted
// on every way out. Raises the reader's, the encoder's ("JPEG error #%d") and the file's
// errors.
void ConvertBmpToJpeg(const std::string& BmpPath, const std::string& JpgPath);

// Sets the density of encoded JPEG bytes: finds the first "JFIF" and NUL lying wholly within
// the first 50 bytes, at offset J, and writes unit 1 (dots per inch), XDensity and YDensity
// (high byte first) at J + 7 to J + 11. Nothing changes when there is no such mark; bytes
// beyond `size` are not written. True when it patched.
bool SetJfifDensity(std::uint8_t* Jpeg, std::size_t size, std::uint16_t XDensity,
                    std::uint16_t YDensity);

}  // namespace scanserver
