// Virtual TWAIN sources for tests: a temporary folder of source descriptions that the real
// source manager library ($QUORVIX_BUILD_DIR/libtwain32.so) reads when it is opened.
//
//   testsupport::TwainSourceFolder sources;          // sets TWAIN_SOURCES_DIR and
//                                                    // TWAIN_DSM_LIBRARY while it lives
//   auto d = testsupport::BasicSource("Flatbed A4"); // identity, 8.5 x 11 in, range 50..1200
//   d["images"] = 2;                                 // any field of the description format
//   sources.WriteSource("a-flatbed", d);             // a-flatbed.json
//   sources.WriteGlass("glass.bmp", 850, 1100, testsupport::GlassPixel);  // then
//   d["glass"] = "glass.bmp";                        // (relative to the folder)
//
// Sources are listed in file-name order. The manager reads the folder when it is opened
// (MSG_OPENDSM), so write the descriptions before loading the source manager. Descriptions
// are JSON (nlohmann::json); Write() takes raw text for malformed ones. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace testsupport {

// $QUORVIX_BUILD_DIR/libtwain32.so (the build folder of the test run); without the variable,
// the library beside the test program.
std::string TwainLibraryPath();

class TwainSourceFolder {
 public:
  // Makes the folder and points TWAIN_SOURCES_DIR at it and TWAIN_DSM_LIBRARY at
  // TwainLibraryPath(); the destructor removes the folder and restores both variables.
  TwainSourceFolder();
  ~TwainSourceFolder();
  TwainSourceFolder(const TwainSourceFolder&) = delete;
  TwainSourceFolder& operator=(const TwainSourceFolder&) = delete;

  const std::string& Path() const { return path_; }

  // Writes `name` (".json" appended unless it ends so) with the text as given; its path.
  std::string Write(const std::string& name, const std::string& text);
  std::string WriteSource(const std::string& name, const nlohmann::json& description);

  // A 24-bit bottom-up BMP of w x h pixels; pixel(x, y) gives blue, green, red (y = 0 top).
  using Pixel = std::function<std::array<std::uint8_t, 3>(int x, int y)>;
  std::string WriteGlass(const std::string& name, int w, int h, const Pixel& pixel);

 private:
  std::string path_;
  std::optional<std::string> oldSources_;
  std::optional<std::string> oldLibrary_;
};

// A glass picture in which neighbouring pixels differ: blue x, green y, red x + 3y (mod 256).
std::array<std::uint8_t, 3> GlassPixel(int x, int y);

// A description that scans: the identity (manufacturer "Test", family "Flatbed"), inches,
// 8.5 x 11, X resolutions a FIX32 range 50..1200 step 25 (current 100), file formats BMP
// and JFIF, native and file transfer, one image, no delay, the test pattern.
nlohmann::json BasicSource(const std::string& productName);

}  // namespace testsupport
