// Files of the imaging layer: reading a regular file by offset, and replacing a file
// atomically. Neither ever goes through a symbolic link at the path. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vcl {

// An open regular file for reading. Raises EInOutError "Cannot open file "<path>". <reason>"
// when the path cannot be opened, is a symbolic link or is not a regular file.
class TReadFile {
 public:
  explicit TReadFile(const std::string& path);
  ~TReadFile();
  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  std::uint64_t Size() const { return size_; }
  // Reads exactly n bytes at offset; raises EInOutError when the file ends sooner or a read fails.
  void ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const;
  // Reads up to n bytes at offset; returns how many.
  std::size_t ReadSome(std::uint64_t offset, void* buffer, std::size_t n) const;

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// A new file under a unique temporary name in the target's folder (created with O_EXCL and
// O_NOFOLLOW, mode 0644 less the umask). Commit() renames it over the target, so readers of
// the target see the old file or the whole new one, and a symbolic link planted at the target
// is replaced rather than written through. Dropped without Commit(), the temporary file is
// removed. Errors raise EInOutError.
class TAtomicFile {
 public:
  explicit TAtomicFile(std::string path);
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  void Write(const void* data, std::size_t n);
  void Commit();
  const std::string& TempPath() const { return temp_; }

 private:
  void Discard() noexcept;
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace vcl
