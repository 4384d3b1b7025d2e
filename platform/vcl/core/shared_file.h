// A regular file read whole into memory once and shared, read-only, by every reader that
// opens the same file meanwhile. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vcl {

// The bytes of a file as they stood when it was read whole. Immutable; released with the
// last holder.
class TSharedFileBytes {
 public:
  struct Stamp {  // what tells the file's bytes from any other: a file is replaced by rename
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modifiedNs = 0, changedNs = 0;
    std::uint64_t links = 0;
  };
  enum class Hold { Empty, PinnedFile, Copy };

  // Takes over fd, an open regular file whose stamp is given, and reads it whole; raises
  // EInOutError (fd closed) when it cannot.
  TSharedFileBytes(int fd, const Stamp& stamp, const std::string& path);
  ~TSharedFileBytes();
  TSharedFileBytes(const TSharedFileBytes&) = delete;
  TSharedFileBytes& operator=(const TSharedFileBytes&) = delete;

  const std::uint8_t* Data() const { return static_cast<const std::uint8_t*>(data_); }
  std::size_t Size() const { return size_; }
  Hold HeldAs() const { return hold_; }
  // The open file whose locked pages hold the bytes (so they can be sent from it); -1 else.
  int PinnedDescriptor() const { return hold_ == Hold::PinnedFile ? fd_ : -1; }
  // Raises EInOutError when the file has been written in place since it was read, so bytes
  // sent from it may not be the file as it stood. A copy never changes.
  void CheckUnchanged() const;
  // True when a file of this stamp still holds the bytes read (not replaced, not written in
  // place since).
  bool ReadFrom(const Stamp& now) const;

 private:
  bool PinFile();
  void CopyFile(const std::string& path);
  void Release() noexcept;
  int fd_ = -1;  // kept while the pages of the file itself are held
  Stamp stamp_;
  void* data_ = nullptr;
  std::size_t size_ = 0;
  Hold hold_ = Hold::Empty;
};

// Opens path as TFileStream does for reading (never through a symbolic link, only a regular
// file, a FIFO never blocks) and gives its bytes, read whole before this returns. A reader
// of the same file (same device, inode, size and modification time) while an earlier one
// still holds its bytes gets those same bytes, without reading again; the bytes go when the
// last holder lets go. The bytes stay in memory (locked pages of the file where the system
// allows, else a copy), so nothing read later can fail. Raises EInOutError when the file
// cannot be opened or read whole (also a file that ends before its size).
std::shared_ptr<const TSharedFileBytes> ReadSharedFile(const std::string& path);

// The bytes of the file last read through it, kept after their last reader let go, so that the
// next reader of the same file, unchanged, gets them without the file being read again. Any
// thread.
class TKeptFileBytes {
 public:
  // ReadSharedFile(path); its bytes are then kept in place of the earlier ones (which go once
  // no reader holds them), unless Release came meanwhile. A file that cannot be read also lets
  // the kept bytes go.
  std::shared_ptr<const TSharedFileBytes> Read(const std::string& path);
  // The kept bytes go once no reader holds them.
  void Release();
  // What is kept now (nothing when empty).
  std::shared_ptr<const TSharedFileBytes> Kept();

 private:
  // Keeps bytes (none: nothing) in place of the earlier ones, unless a release came since.
  void Keep(std::uint64_t releases, std::shared_ptr<const TSharedFileBytes> bytes);
  std::mutex mu_;
  std::shared_ptr<const TSharedFileBytes> kept_;
  std::uint64_t releases_ = 0;  // a read that began before a release keeps nothing
};

}  // namespace vcl
