/*
 * Turns the .json files of a folder into catalog entries: the paths are collected and sorted, then
 * each file is read whole and handed to the parser together with its folder. Both stages report
 * failure through the same error text, so one bad file costs only its own entry. The caller gets
 * no error, just a shorter or empty list.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/twain/dsm/manager.h"

namespace twaindsm {

namespace {

bool ReadWhole(const std::filesystem::path& path, std::string& text, std::string& error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  // Checked before the file is opened, so an oversized file is never loaded into memory.
  if (size > kMaxDescriptionBytes) {
    error = "the description is larger than " + std::to_string(kMaxDescriptionBytes) + " bytes";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return false;
  }
  text = buffer.str();
  return true;
}

}  // namespace

std::vector<CatalogEntry> ReadSourceFolder(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto& p = it->path();
    std::error_code typeEc;
    if (p.extension() == ".json" && it->is_regular_file(typeEc)) files.push_back(p);
  }
  // A listing that fails midway still goes on with the paths collected so far.
  if (ec)
    std::fprintf(stderr, "twain: cannot list source folder %s: %s\n", folder.c_str(),
                 ec.message().c_str());
  // Directory order is unspecified. Sorting makes the catalog order repeatable, and the manager
  // depends on it: its first entry is the default source.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.filename().string() < b.filename().string();
  });
  std::vector<CatalogEntry> entries;
  for (const auto& p : files) {
    std::string text, error;
    if (ReadWhole(p, text, error)) {
      ParseResult r = ParseSourceDescription(text, p.parent_path().string());
      if (r.description) {
        entries.push_back({p.string(), std::move(*r.description)});
        continue;
      }
      error = r.error;
    }
    std::fprintf(stderr, "twain: skipped source description %s: %s\n", p.string().c_str(),
                 error.c_str());
  }
  return entries;
}

}  // namespace twaindsm
