// Test helpers for the registry: a private hives folder for the test's lifetime.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The program's own key, and a hive that holds two of its settings.
inline constexpr const char* kProgramKey = "\\SOFTWARE\\Brennick\\QuorvixServer";
inline constexpr const char* kProgramSettings =
    "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick\\QuorvixServer]\r\n"
    "\"Scanner\"=\"Flatbed A4\"\r\n\"Description\"=\"Office\"\r\n\r\n";

// The names in a folder, sorted.
std::vector<std::string> FileNamesIn(const std::string& dir);

// Makes a fresh folder under the system's temporary folder and points REGISTRY_HIVES_DIR at
// it; the destructor restores the variable and removes the folder.
class ScopedHivesDir {
 public:
  ScopedHivesDir();
  ~ScopedHivesDir();
  ScopedHivesDir(const ScopedHivesDir&) = delete;
  ScopedHivesDir& operator=(const ScopedHivesDir&) = delete;

  const std::string& Path() const { return path_; }
  // The hive file of a root, e.g. HivePath("HKEY_LOCAL_MACHINE").
  std::string HivePath(const std::string& rootName) const;
  // The file's bytes; empty when it does not exist.
  std::string ReadHive(const std::string& rootName) const;
  // Writes a hive file as given (bytes as they are, no line-end conversion).
  void WriteHive(const std::string& rootName, const std::string& text) const;

 private:
  std::string path_;
  bool hadPrevious_ = false;
  std::string previous_;
};

// A whole file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes a whole file; fails the current test when it cannot.
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace testsupport
