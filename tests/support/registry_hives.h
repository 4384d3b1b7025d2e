// Test helpers for the registry: a private hives folder for the test's lifetime.
#pragma once

#include <string>

namespace testsupport {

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
