/*
 * Gives each test a private set of virtual TWAIN sources and undoes it afterwards. The folder's
 * constructor saves both environment variables, makes a unique folder and points the variables at
 * it and at the library; its destructor reverses this, so a test sees the settings only while the
 * object lives. Descriptions and glass pictures go through one binary file writer into that
 * folder. The free functions supply default content, which a test changes before writing it.
 */
#include "tests/support/twain_sources.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// Copies the value out, because a later setenv may invalidate the pointer getenv returned. An
// unset variable gives nullopt and an empty one an empty string, so Restore() can tell them apart.
std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// Lowest byte first, as BMP headers need: 54 over 4 bytes becomes 36 00 00 00 in hex. The caller
// must have sized the buffer.
void PutLE(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void WriteFile(const std::string& path, const void* data, std::size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string TwainLibraryPath() {
  const char* build = std::getenv("QUORVIX_BUILD_DIR");
  if (build && *build) return std::string(build) + "/libtwain32.so";
  // Test programs are built into the build folder, beside the library.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : exe.parent_path()).string() + "/libtwain32.so";
}

TwainSourceFolder::TwainSourceFolder()
    : oldSources_(Env("TWAIN_SOURCES_DIR")), oldLibrary_(Env("TWAIN_DSM_LIBRARY")) {
  std::string templ = (std::filesystem::temp_directory_path() / "twain-sources-XXXXXX").string();
  // mkdtemp replaces the six X's inside the string itself, so path_ is copied from it only
  // afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  setenv("TWAIN_SOURCES_DIR", path_.c_str(), 1);
  setenv("TWAIN_DSM_LIBRARY", TwainLibraryPath().c_str(), 1);
}

TwainSourceFolder::~TwainSourceFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
  Restore("TWAIN_SOURCES_DIR", oldSources_);
  Restore("TWAIN_DSM_LIBRARY", oldLibrary_);
}

std::string TwainSourceFolder::Write(const std::string& name, const std::string& text) {
  std::string file = name;
  // The length test comes first because size() - 5 would wrap around for shorter names: "a"
  // becomes "a.json".
  if (file.size() < 5 || file.compare(file.size() - 5, 5, ".json") != 0) file += ".json";
  const std::string path = path_ + "/" + file;
  WriteFile(path, text.data(), text.size());
  return path;
}

std::string TwainSourceFolder::WriteSource(const std::string& name, const nlohmann::json& d) {
  return Write(name, d.dump(2));
}

std::string TwainSourceFolder::WriteGlass(const std::string& name, int w, int h,
                                          const Pixel& pixel) {
  // BMP rows are padded to a multiple of 4 bytes: 850 pixels take 2550 bytes, padded to 2552.
  const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> b(54 + stride * static_cast<std::size_t>(h), 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLE(b, 2, static_cast<std::uint32_t>(b.size()), 4);
  PutLE(b, 10, 54, 4);
  PutLE(b, 14, 40, 4);
  PutLE(b, 18, static_cast<std::uint32_t>(w), 4);
  PutLE(b, 22, static_cast<std::uint32_t>(h), 4);
  PutLE(b, 26, 1, 2);
  PutLE(b, 28, 24, 2);
  for (int y = 0; y < h; ++y) {
    // Rows are stored bottom first, so y = 0 lands in the last row of the file.
    std::uint8_t* row = b.data() + 54 + stride * static_cast<std::size_t>(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const auto px = pixel(x, y);
      std::memcpy(row + 3 * x, px.data(), 3);
    }
  }
  const std::string path = path_ + "/" + name;
  WriteFile(path, b.data(), b.size());
  return path;
}

std::array<std::uint8_t, 3> GlassPixel(int x, int y) {
  // The casts keep the low byte: x = 100, y = 60 gives 280 for red, stored as 24.
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(x + 3 * y)};
}

nlohmann::json BasicSource(const std::string& productName) {
  return {
      {"identity",
       {{"manufacturer", "Test"}, {"productFamily", "Flatbed"}, {"productName", productName}}},
      {"units", "inches"},
      {"physicalWidth", 8.5},
      {"physicalHeight", 11.0},
      {"xResolution",
       {{"container", "range"},
        {"itemType", "FIX32"},
        {"min", 50},
        {"max", 1200},
        {"step", 25},
        {"default", 100},
        {"current", 100}}},
      {"imageFileFormats",
       {{"container", "enumeration"}, {"itemType", "UINT16"}, {"values", {2, 4}}, {"current", 0}}},
      {"transferMechanisms", {"native", "file"}},
      {"images", 1},
      {"transferResult", "done"},
      {"delayMs", 0},
  };
}

}  // namespace testsupport
