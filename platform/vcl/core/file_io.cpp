/*
 * Opens regular files for positioned reads and replaces files through a temporary sibling that is
 * renamed over the target. A replacement runs in a fixed order: create and lock the temporary
 * file, write to it, then commit once; until the rename succeeds, the target keeps its old
 * content. The lock links the writer to the clean-up, which deletes a leftover only after winning
 * that same lock. Most failures surface as EInOutError, while syncing the folder and clearing
 * leftovers stay silent.
 */
#include "platform/vcl/core/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/vcl/core/sysutils.h"

namespace vcl {
namespace {

constexpr std::string_view kTemporaryMarker = ".quorvix-save.";
// Must stay in step with RandomSuffix, whose format prints six bytes as two digits each, and with
// IsAtomicTemporaryName, which accepts this length only.
constexpr std::size_t kSuffixDigits = 12;

[[noreturn]] void Fail(const char* what, const std::string& path, int err) {
  throw EInOutError(std::string(what) + " \"" + path + "\". " + TReadFile::Reason(err));
}

std::string RandomSuffix() {
  unsigned char bytes[kSuffixDigits / 2] = {};
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<unsigned> counter{0};  // no entropy yet: the pid and a counter will do
    // Fills four of the six bytes, so the suffix keeps its length. A repeated name does no harm,
    // because the O_EXCL open refuses it and the constructor draws another.
    const unsigned v = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    std::memcpy(bytes, &v, sizeof v);
  }
  char text[kSuffixDigits + 1];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return text;
}

struct PathParts {
  std::string folder;  // "." for a bare name
  std::string name;
};

// "a/b.ini" gives "a" and "b.ini", "/b.ini" gives "/" and "b.ini", and "b.ini" gives "." and
// "b.ini".
PathParts SplitPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// For "out/a.ini" this gives "out/.a.ini.quorvix-save." plus the suffix. Staying in the target's
// folder keeps both names on one file system, which rename requires.
std::string TemporaryPath(const std::string& target) {
  const std::size_t slash = target.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, nameStart) + "." + target.substr(nameStart) +
         std::string(kTemporaryMarker) + RandomSuffix();
}

void SyncFolder(const std::string& folder) {
  // The rename is done: a folder that cannot be synced loses nothing now.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Removes one temporary file whose writer is gone, if it is still the file that was locked.
void RemoveIfAbandoned(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {
  }, now{};
  // The order matters: between the open and the lock, a live writer may have renamed its file
  // away. Looking the path up again once the lock is held, and comparing device and inode, ensures
  // that the name removed still belongs to the locked file.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
    ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace

std::string TReadFile::Reason(int error) {
  return error == kNotRegularFile ? "Not a regular file" : std::strerror(error);
}

TReadFile::TReadFile(std::string path, int fd, const struct stat& status)
    : path_(std::move(path)),
      fd_(fd),
      status_(status),
      size_(static_cast<std::uint64_t>(status.st_size)) {}

std::unique_ptr<TReadFile> TReadFile::Open(const std::string& path, int& error) {
  // O_NONBLOCK: opening a FIFO planted at the path must not hang us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat st {};
  // Errno values are positive, so kNotRegularFile (-1) cannot be mistaken for one. Success leaves
  // 0 in error.
  error = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : kNotRegularFile);
  if (error != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TReadFile>(new TReadFile(path, fd, st));
}

TReadFile::TReadFile(const std::string& path) : path_(path) {
  int error = 0;
  std::unique_ptr<TReadFile> file = Open(path, error);
  if (!file) Fail("Cannot open file", path, error);
  // Takes the descriptor over; the -1 left behind keeps the temporary object's destructor from
  // closing it.
  fd_ = std::exchange(file->fd_, -1);
  status_ = file->status_;
  size_ = file->size_;
}

TReadFile::~TReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

// pread leaves the descriptor's file position alone, so calls do not disturb each other. A short
// read just continues the loop, so a count below n means that the file ended.
std::size_t TReadFile::ReadSome(std::uint64_t offset, void* buffer, std::size_t n) const {
  std::size_t done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < n) {
    const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("Cannot read file", path_, errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void TReadFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  if (ReadSome(offset, buffer, n) != n)
    throw EInOutError("Read beyond end of file \"" + path_ + "\"");
}

bool TReadFile::ReadAll(std::string& bytes, int& error) const {
  bytes.clear();
  // An unchanged file of 100000 bytes is asked for 100001, delivers 100000, and the next read
  // returns 0. Only that 0 ends the loop, so data appended meanwhile is picked up too.
  std::size_t chunk = std::max<std::size_t>(65536, static_cast<std::size_t>(size_) + 1);
  for (;;) {
    const std::size_t have = bytes.size();
    bytes.resize(have + chunk);
    const ssize_t got = ::pread(fd_, bytes.data() + have, chunk, static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) {
      // Drops the unread chunk again, since the next round takes its file offset from the string's
      // size.
      bytes.resize(have);
      continue;
    }
    if (got < 0) {
      error = errno;
      bytes.clear();
      return false;
    }
    bytes.resize(have + static_cast<std::size_t>(got));
    if (got == 0) return true;
    chunk = 65536;
  }
}

TAtomicFile::TAtomicFile(std::string path, Sync sync, std::optional<mode_t> mode)
    : path_(std::move(path)), sync_(sync), mode_(mode) {
  // Only a name collision is retried, up to 17 attempts in all; another error raises at once.
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temp_ = TemporaryPath(path_);
    // O_EXCL never opens anything already there, link or FIFO; O_NONBLOCK is a second guard.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 0644);
    if (fd_ < 0 && (errno != EEXIST || attempt >= 16)) Fail("Cannot create file", path_, errno);
  }
  // Held until the rename: it tells a clean-up that this writer is still at work.
  const bool ok = ::flock(fd_, LOCK_EX | LOCK_NB) == 0 && (!mode_ || ::fchmod(fd_, *mode_) == 0);
  if (!ok) {
    // Saved first because the close and unlink in Discard may overwrite errno. Discard is called
    // by hand since a constructor that throws never runs the destructor.
    const int err = errno;
    Discard();
    Fail("Cannot create file", path_, err);
  }
}

TAtomicFile::~TAtomicFile() { Discard(); }

// After a commit, fd_ is -1 and the temporary name has become the target, so nothing is closed or
// unlinked.
void TAtomicFile::Discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_) ::unlink(temp_.c_str());
}

void TAtomicFile::Write(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd_, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) Fail("Cannot write file", path_, errno);
    p += put;
    n -= static_cast<std::size_t>(put);
  }
}

struct stat TAtomicFile::Commit() {
  // Syncing before the rename keeps a crash from leaving the new name on data that never reached
  // the disk.
  if (sync_ == Sync::Durable && ::fsync(fd_) != 0) Fail("Cannot write file", path_, errno);
  // A second descriptor keeps the lock until the rename, while the close of the first still
  // reports a write that failed late.
  const int lockFd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (lockFd < 0) Fail("Cannot write file", path_, errno);
  // fd_ already holds the duplicate when the close is checked, so on failure the destructor still
  // closes it and removes the temporary file. Both descriptors share one flock, which lasts until
  // the second is closed.
  if (::close(std::exchange(fd_, lockFd)) != 0) Fail("Cannot write file", path_, errno);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) Fail("Cannot create file", path_, errno);
  committed_ = true;
  struct stat st {};
  ::fstat(fd_, &st);  // the target now, as a reader will find it (a rename changes its ctime)
  ::close(std::exchange(fd_, -1));
  if (sync_ == Sync::Durable) SyncFolder(SplitPath(path_).folder);
  return st;
}

bool IsAtomicTemporaryName(std::string_view name, std::string_view targetName) {
  const std::size_t prefix = 1 + targetName.size() + kTemporaryMarker.size();
  // For the target "a.ini" the prefix is 1 + 5 + 14 = 20 characters, so only names of 32 pass.
  // Testing the length first keeps front() and the substr calls within the name, even an empty
  // one.
  if (name.size() != prefix + kSuffixDigits || name.front() != '.' ||
      name.substr(1, targetName.size()) != targetName ||
      name.substr(1 + targetName.size(), kTemporaryMarker.size()) != kTemporaryMarker)
    return false;
  const std::string_view digits = name.substr(prefix);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void RemoveAbandonedTemporaries(const std::string& targetPath) {
  const PathParts parts = SplitPath(targetPath);
  DIR* dir = ::opendir(parts.folder.c_str());
  if (dir == nullptr) return;
  // Names are gathered first so that the folder is not changed while readdir walks it.
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(dir))
    if (IsAtomicTemporaryName(e->d_name, parts.name)) found.push_back(e->d_name);
  ::closedir(dir);
  for (const std::string& name : found) RemoveIfAbandoned(parts.folder + "/" + name);
}

}  // namespace vcl
