// Last error, registered message numbers and named mutexes.
#include "platform/win/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace win {

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// A mutex handle: the descriptor of its file (-1 for an unnamed mutex).
struct MutexHandle {
  int fd = -1;
};

std::mutex handlesLock;
std::set<MutexHandle*>& Handles() {
  static auto* handles = new std::set<MutexHandle*>;  // outlives every static user
  return *handles;
}

HANDLE NewHandle(int fd) {
  auto* h = new MutexHandle{fd};
  std::lock_guard<std::mutex> guard(handlesLock);
  Handles().insert(h);
  return h;
}

bool IsFileName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos;
}

// The exclusive lock, or why not: 0, EWOULDBLOCK (another handle has it) or another errno.
int TryLock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

UINT RegisterWindowMessageA(const char* name) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // FNV-1a: a stable number that every process computes alike.
  std::uint32_t h = 2166136261u;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    h = (h ^ c) * 16777619u;
  }
  SetLastError(ERROR_SUCCESS);
  return 0xC000u + h % 0x4000u;
}

HANDLE CreateMutexA(const void* /*securityAttributes*/, bool /*initialOwner*/, const char* name) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_SUCCESS);
    return NewHandle(-1);
  }
  if (!IsFileName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string dir = SessionDirectory();
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  const std::string path = dir + "/" + name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int err = TryLock(fd);
  if (err == 0) {
    SetLastError(ERROR_SUCCESS);
    return NewHandle(fd);
  }
  if (err == EWOULDBLOCK) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return NewHandle(fd);
  }
  ::close(fd);
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

bool CloseHandle(HANDLE handle) {
  auto* h = static_cast<MutexHandle*>(handle);
  {
    std::lock_guard<std::mutex> guard(handlesLock);
    if (Handles().erase(h) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
  }
  if (h->fd >= 0) ::close(h->fd);  // the lock goes with the descriptor; the file stays
  delete h;
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace win
