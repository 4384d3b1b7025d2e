// Memory and file streams.
#include "platform/vcl/core/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/vcl/core/sysutils.h"

namespace vcl {

// Moves bytes between a caller's buffer and either a vector or a file descriptor. The memory
// stream keeps its own position, while the file stream relies on the descriptor's offset, which
// its reads, writes and seeks all share. A file is opened through OpenRegularFile, and the stream
// then owns the descriptor until it is destroyed. Reads may return fewer bytes than asked, and 0
// at or past the end.
std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  const std::int64_t size = Size();
  if (pos_ >= size || count == 0) return 0;
  const std::size_t n = std::min(count, static_cast<std::size_t>(size - pos_));
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += static_cast<std::int64_t>(n);
  return n;
}

// The position may lie past the end: with 4 bytes held and position 10, writing 2 bytes resizes to
// 12, and bytes 4 to 9 become zeros.
void TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;
  const std::size_t end = static_cast<std::size_t>(pos_) + count;
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ = static_cast<std::int64_t>(end);
}

namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, const char* reason) {
  throw EInOutError(std::string(what) + " \"" + path + "\". " + reason);
}

}  // namespace

// Never through a symbolic link, and only a regular file: a link or a device planted at
// the path must not be read or written. O_NONBLOCK keeps a FIFO from blocking the open.
int OpenRegularFile(const std::string& path, int flags, const char* what) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) Fail(what, path, errno == ELOOP ? "Is a symbolic link" : std::strerror(errno));
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the file used.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    Fail(what, path, std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    Fail(what, path, "Not a regular file");
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

TFileStream::TFileStream(const std::string& path, Mode mode) {
  if (mode == OpenRead) {
    fd_ = OpenRegularFile(path, O_RDONLY, "Cannot open file");
  } else {
    fd_ = OpenRegularFile(path, O_RDWR | O_CREAT, "Cannot create file");
    // Emptied here and not by O_TRUNC in the open, so that the check for a regular file comes
    // first.
    if (::ftruncate(fd_, 0) != 0) {
      // A constructor that throws gets no destructor call, so the descriptor is closed here, with
      // errno saved because close may overwrite it.
      const int err = errno;
      ::close(fd_);
      Fail("Cannot create file", path, std::strerror(err));
    }
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    throw EInOutError(std::string("Stream read error. ") + std::strerror(errno));
  return st.st_size;
}

std::int64_t TFileStream::Position() const { return ::lseek(fd_, 0, SEEK_CUR); }

void TFileStream::Seek(std::int64_t pos) {
  if (::lseek(fd_, pos < 0 ? 0 : pos, SEEK_SET) < 0)
    throw EInOutError(std::string("Stream seek error. ") + std::strerror(errno));
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR)
      throw EInOutError(std::string("Stream read error. ") + std::strerror(errno));
  }
}

void TFileStream::Write(const void* buffer, std::size_t count) {
  const char* p = static_cast<const char*>(buffer);
  // One write may take only part: if 6 of 10 bytes go out, the next round starts at p + 6 with 4
  // left.
  while (count > 0) {
    const ssize_t n = ::write(fd_, p, count);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so EIO is reported. Bytes from earlier rounds stay in the file.
    if (n <= 0)
      throw EInOutError(std::string("Stream write error. ") + std::strerror(n < 0 ? errno : EIO));
    p += n;
    count -= static_cast<std::size_t>(n);
  }
}

}  // namespace vcl
