// The program's own files: reading a regular file without following a link, and replacing a
// file atomically. Images and settings alike go through these two. Any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vcl {

// An open regular file for reading. Never opened through a symbolic link at the path, and a
// FIFO planted there never blocks the open.
class TReadFile {
 public:
  // The reason a file is not opened: an errno value, or this one for anything but a regular
  // file.
  static constexpr int kNotRegularFile = -1;

  // Raises EInOutError "Cannot open file "<path>". <reason>".
  explicit TReadFile(const std::string& path);
  // The same without raising: null, with the reason in `error`.
  static std::unique_ptr<TReadFile> Open(const std::string& path, int& error);
  static std::string Reason(int error);
  ~TReadFile();
  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  const std::string& Path() const { return path_; }
  std::uint64_t Size() const { return size_; }
  // The status of the open file, taken when it was opened.
  const struct stat& Status() const { return status_; }
  // Reads exactly n bytes at offset; raises EInOutError when the file ends sooner or a read fails.
  void ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const;
  // Reads up to n bytes at offset; returns how many.
  std::size_t ReadSome(std::uint64_t offset, void* buffer, std::size_t n) const;
  // Everything from the start to the file's end as it is now (it may have grown or shrunk
  // since it was opened). False, with errno's reason in `error`, when a read fails.
  bool ReadAll(std::string& bytes, int& error) const;

 private:
  TReadFile(std::string path, int fd, const struct stat& status);
  std::string path_;
  int fd_ = -1;
  struct stat status_ {};
  std::uint64_t size_ = 0;
};

// A new file under a unique temporary name in the target's folder, created with O_EXCL and
// O_NOFOLLOW and locked (flock) by its writer until Commit() renames it over the target. So
// readers of the target see the old file or the whole new one, a symbolic link planted at the
// target is replaced rather than written through, and a temporary file whose lock can be had
// was left by a writer that died. Dropped without Commit(), the temporary file is removed.
// Errors raise EInOutError.
class TAtomicFile {
 public:
  enum class Sync {
    None,     // a crash may lose the new file, never tear it
    Durable,  // the data reach the disk before the rename, the rename with the folder after it
  };
  // mode: the new file's permission bits as given; without it, 0644 less the umask.
  explicit TAtomicFile(std::string path, Sync sync = Sync::None,
                       std::optional<mode_t> mode = std::nullopt);
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  void Write(const void* data, std::size_t n);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  // Renames the file over the target. The status of the new target comes back.
  struct stat Commit();
  const std::string& TempPath() const { return temp_; }

 private:
  void Discard() noexcept;
  std::string path_;
  std::string temp_;
  Sync sync_;
  std::optional<mode_t> mode_;
  int fd_ = -1;
  bool committed_ = false;
};

// Whether a name in the target's folder is one that TAtomicFile gives its temporary files for
// that target: "." target name ".quorvix-save." and twelve lowercase hexadecimal digits.
bool IsAtomicTemporaryName(std::string_view name, std::string_view targetName);

// Removes the target's temporary files whose writers are gone (killed before Commit), in the
// target's folder. Only regular files of exactly that name form whose lock can be had go;
// every other name, link and FIFO stays. The caller serializes this with the target's writers
// (a writer locks its file only just after creating it).
void RemoveAbandonedTemporaries(const std::string& targetPath);

}  // namespace vcl
