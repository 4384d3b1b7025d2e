#include "platform/vcl/core/shared_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/vcl/core/streams.h"
#include "platform/vcl/core/sysutils.h"

namespace vcl {
namespace {

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

TSharedFileBytes::Stamp StampOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size),
          Nanoseconds(st.st_mtim),
          Nanoseconds(st.st_ctim),
          static_cast<std::uint64_t>(st.st_nlink)};
}

// Written in place: size or modification time differ, or the change time does while the
// links stayed (a rename over the file, which leaves its bytes alone, changes that time too).
bool SameBytes(const TSharedFileBytes::Stamp& now, const TSharedFileBytes::Stamp& then) {
  return now.size == then.size && now.modifiedNs == then.modifiedNs &&
         (now.changedNs == then.changedNs || now.links != then.links);
}

[[noreturn]] void Fail(const std::string& path, const char* reason) {
  throw EInOutError("Cannot read file \"" + path + "\". " + reason);
}

// The key of a file's bytes: its stamp without the change time, which is for the check.
using Key = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;

Key KeyOf(const TSharedFileBytes::Stamp& s) { return {s.device, s.inode, s.size, s.modifiedNs}; }

// A read under way: later readers of the same file wait for it instead of reading again.
struct Loading {
  bool finished = false;
  std::shared_ptr<const TSharedFileBytes> bytes;
  std::exception_ptr error;
};

std::mutex g_mutex;  // guards the two maps
std::map<Key, std::weak_ptr<const TSharedFileBytes>> g_held;
std::map<Key, std::shared_ptr<Loading>> g_loading;
std::condition_variable g_loaded;

void ForgetReleased() {
  for (auto it = g_held.begin(); it != g_held.end();)
    it = it->second.expired() ? g_held.erase(it) : std::next(it);
}

}  // namespace

TSharedFileBytes::TSharedFileBytes(int fd, const Stamp& stamp, const std::string& path)
    : fd_(fd), stamp_(stamp), size_(static_cast<std::size_t>(stamp.size)) {
  try {
    if (size_ == 0) {
      hold_ = Hold::Empty;
    } else if (PinFile()) {
      hold_ = Hold::PinnedFile;
      CheckUnchanged();
      return;  // the descriptor stays for the later checks
    } else {
      CopyFile(path);
      hold_ = Hold::Copy;
    }
  } catch (...) {
    Release();
    throw;
  }
  ::close(fd_);
  fd_ = -1;
}

TSharedFileBytes::~TSharedFileBytes() { Release(); }

void TSharedFileBytes::Release() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);  // unlocks pinned pages too
  data_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The file's own pages, mapped and locked: read whole now (a page that cannot be read fails
// the lock) and never dropped and read again while held. Not where locking is not allowed.
bool TSharedFileBytes::PinFile() {
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (p == MAP_FAILED) return false;
  if (::mlock(p, size_) != 0) {
    ::munmap(p, size_);
    return false;
  }
  data_ = p;
  return true;
}

void TSharedFileBytes::CopyFile(const std::string& path) {
  void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) Fail(path, std::strerror(errno));
  data_ = p;  // own mapping, so that its pages go back to the system with the last holder
  auto* out = static_cast<unsigned char*>(p);
  for (std::size_t done = 0; done < size_;) {
    const ssize_t got = ::pread(fd_, out + done, size_ - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(path, std::strerror(errno));
    if (got == 0) Fail(path, "The file ends before its size");
    done += static_cast<std::size_t>(got);
  }
  ::mprotect(p, size_, PROT_READ);
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !SameBytes(StampOf(st), stamp_))
    Fail(path, "The file changed while it was read");
}

bool TSharedFileBytes::ReadFrom(const Stamp& now) const {
  return KeyOf(now) == KeyOf(stamp_) && SameBytes(now, stamp_);
}

void TSharedFileBytes::CheckUnchanged() const {
  if (hold_ != Hold::PinnedFile) return;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !SameBytes(StampOf(st), stamp_))
    throw EInOutError("The file changed while it was sent");
}

std::shared_ptr<const TSharedFileBytes> ReadSharedFile(const std::string& path) {
  int fd = OpenRegularFile(path, O_RDONLY, "Cannot open file");
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    Fail(path, std::strerror(err));
  }
  const TSharedFileBytes::Stamp stamp = StampOf(st);
  const Key key = KeyOf(stamp);
  std::unique_lock<std::mutex> lock(g_mutex);
  for (;;) {
    if (auto held = g_held.find(key); held != g_held.end()) {
      std::shared_ptr<const TSharedFileBytes> bytes = held->second.lock();
      if (bytes && bytes->ReadFrom(stamp)) {
        ::close(fd);
        return bytes;
      }
    }
    auto loading = g_loading.find(key);
    if (loading == g_loading.end()) break;
    const std::shared_ptr<Loading> other = loading->second;
    g_loaded.wait(lock, [&] { return other->finished; });
    if (other->error) {
      ::close(fd);
      std::rethrow_exception(other->error);
    }
    // Its bytes may already be gone again: look once more.
  }
  const auto mine = std::make_shared<Loading>();
  g_loading.emplace(key, mine);
  lock.unlock();
  std::shared_ptr<const TSharedFileBytes> bytes;
  try {
    bytes = std::make_shared<const TSharedFileBytes>(fd, stamp, path);
  } catch (...) {
    mine->error = std::current_exception();
  }
  lock.lock();
  g_loading.erase(key);
  mine->finished = true;
  if (bytes) {
    ForgetReleased();
    g_held[key] = bytes;
  }
  lock.unlock();
  g_loaded.notify_all();
  if (mine->error) std::rethrow_exception(mine->error);
  return bytes;
}

std::shared_ptr<const TSharedFileBytes> TKeptFileBytes::Read(const std::string& path) {
  std::uint64_t releases = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    releases = releases_;
  }
  std::shared_ptr<const TSharedFileBytes> bytes;
  try {
    bytes = ReadSharedFile(path);
  } catch (...) {
    Keep(releases, nullptr);
    throw;
  }
  Keep(releases, bytes);
  return bytes;
}

void TKeptFileBytes::Keep(std::uint64_t releases, std::shared_ptr<const TSharedFileBytes> bytes) {
  std::shared_ptr<const TSharedFileBytes> old;  // goes after the lock
  std::lock_guard<std::mutex> lock(mu_);
  if (releases == releases_) old = std::exchange(kept_, std::move(bytes));
}

void TKeptFileBytes::Release() {
  std::shared_ptr<const TSharedFileBytes> old;
  std::lock_guard<std::mutex> lock(mu_);
  ++releases_;
  old.swap(kept_);
}

std::shared_ptr<const TSharedFileBytes> TKeptFileBytes::Kept() {
  std::lock_guard<std::mutex> lock(mu_);
  return kept_;
}

}  // namespace vcl
