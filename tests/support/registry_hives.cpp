/*
 * Gives a test a private hives folder by pointing REGISTRY_HIVES_DIR at a new temporary directory,
 * and moves whole files in and out of it byte for byte. The constructor saves the variable's
 * former value before replacing it; the destructor puts it back and then deletes the folder. The
 * variable belongs to the whole process, so nested instances must end in reverse order of
 * creation.
 */
#include "tests/support/registry_hives.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace testsupport {

std::vector<std::string> FileNamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // The directory iterator promises no order, so sorting is what makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing flushes the buffer, so a write error that shows only then still fails the check below.
  out.close();
  ASSERT_TRUE(out) << "cannot write " << path;
}

ScopedHivesDir::ScopedHivesDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvix-hives-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, zero-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary hives folder";
  }
  path_ = name.data();
  if (const char* old = std::getenv("REGISTRY_HIVES_DIR")) {
    hadPrevious_ = true;
    previous_ = old;
  }
  ::setenv("REGISTRY_HIVES_DIR", path_.c_str(), 1);
}

ScopedHivesDir::~ScopedHivesDir() {
  // The flag tells a variable that was set but empty from one that was unset.
  if (hadPrevious_)
    ::setenv("REGISTRY_HIVES_DIR", previous_.c_str(), 1);
  else
    ::unsetenv("REGISTRY_HIVES_DIR");
  std::error_code ec;
  // A test may have made files or the folder read-only.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string ScopedHivesDir::HivePath(const std::string& rootName) const {
  return path_ + "/" + rootName + ".reg";
}

std::string ScopedHivesDir::ReadHive(const std::string& rootName) const {
  return ReadFileBytes(HivePath(rootName));
}

void ScopedHivesDir::WriteHive(const std::string& rootName, const std::string& text) const {
  WriteFileBytes(HivePath(rootName), text);
}

}  // namespace testsupport
