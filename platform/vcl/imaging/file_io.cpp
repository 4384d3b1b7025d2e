/*
 * Wraps POSIX descriptors for reading at given offsets and for replacing a file in one step. The
 * reader checks the opened descriptor rather than the path, so the file tested is the file read.
 * The writer fills a temporary file through Write, and Commit closes it and renames it over the
 * target; until that succeeds, the destructor removes it.
 */
#include "platform/vcl/imaging/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/vcl/core/sysutils.h"

namespace vcl {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, int err) {
  throw EInOutError(std::string(what) + " \"" + path + "\". " + std::strerror(err));
}

std::string RandomSuffix() {
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;  // no entropy yet: the pid and a counter are unique enough
    const unsigned v = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    std::memcpy(bytes, &v, sizeof v);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return text;
}

}  // namespace

TReadFile::TReadFile(const std::string& path) : path_(path) {
  // O_NONBLOCK: opening a FIFO planted at the path must not hang us.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) Fail("Cannot open file", path, errno);
  struct stat st {};
  // errno is saved here because the close below may change it. The close is explicit since a
  // throwing constructor runs no destructor.
  const int err = ::fstat(fd_, &st) != 0 ? errno : 0;
  if (err != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    if (err != 0) Fail("Cannot open file", path, err);
    throw EInOutError("Cannot open file \"" + path + "\". Not a regular file");
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

TReadFile::~TReadFile() { ::close(fd_); }

std::size_t TReadFile::ReadSome(std::uint64_t offset, void* buffer, std::size_t n) const {
  std::size_t done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < n) {
    // pread takes its own offset and leaves the descriptor's position alone, so reads do not
    // depend on each other's order.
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

TAtomicFile::TAtomicFile(std::string path) : path_(std::move(path)) {
  for (int attempt = 0; fd_ < 0; ++attempt) {
    // The temporary name extends the target's own path because rename works only within one file
    // system.
    temp_ = path_ + "." + RandomSuffix() + ".tmp";
    // O_EXCL never opens anything already there, link or FIFO; O_NONBLOCK is a second guard.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 0644);
    // Only a name collision is retried, with a new suffix, up to 17 names in all; other errors
    // fail at once.
    if (fd_ < 0 && (errno != EEXIST || attempt >= 16)) Fail("Cannot create file", path_, errno);
  }
}

TAtomicFile::~TAtomicFile() { Discard(); }

void TAtomicFile::Discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_) ::unlink(temp_.c_str());
}

void TAtomicFile::Write(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    // write may take fewer bytes than asked, so the loop goes on with the rest.
    const ssize_t put = ::write(fd_, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) Fail("Cannot write file", path_, errno);
    p += put;
    n -= static_cast<std::size_t>(put);
  }
}

void TAtomicFile::Commit() {
  const int fd = fd_;
  // Cleared before the close, so that Discard cannot close the same number again after a failure.
  fd_ = -1;
  // close can report a delayed write error; checking it before the rename leaves the old target in
  // place.
  if (::close(fd) != 0) Fail("Cannot write file", path_, errno);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) Fail("Cannot create file", path_, errno);
  committed_ = true;
}

}  // namespace vcl
