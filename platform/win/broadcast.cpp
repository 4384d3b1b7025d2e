// The session folder, broadcast posting and the listener that receives the broadcasts.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/win/instance.h"

namespace win {

namespace {

constexpr char kMagic[4] = {'Q', 'W', 'M', '1'};
constexpr std::string_view kPrefix = "wnd-";
constexpr std::string_view kSuffix = ".sock";

// One message on the wire; both ends run on the same machine.
struct Wire {
  char magic[4];
  std::uint32_t message;
  std::uint64_t wParam;
  std::int64_t lParam;
};
static_assert(sizeof(Wire) == 24);

bool IsListenerName(std::string_view name) {
  return name.size() > kPrefix.size() + kSuffix.size() &&
         name.substr(0, kPrefix.size()) == kPrefix &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A socket file nobody listens on any more is the leftover of a program that has ended.
void RemoveIfStale(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

void SendTo(int sock, const std::string& path, const Wire& wire) {
  sockaddr_un addr{};
  if (!MakeAddress(path, addr)) return;
  const auto* to = reinterpret_cast<const sockaddr*>(&addr);
  for (;;) {
    if (::sendto(sock, &wire, sizeof wire, MSG_DONTWAIT | MSG_NOSIGNAL, to, sizeof addr) >= 0)
      return;
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED) RemoveIfStale(path);
    return;  // a full queue loses this copy: posting never waits
  }
}

std::string RandomTag() {
  std::random_device rd;
  const std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// A runtime folder others may write to is no place for our names: they could take them first.
bool IsPrivateRuntimeDir(const char* dir) {
  struct stat st {};
  return dir != nullptr && *dir != '\0' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace

std::string SessionDirectory() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (IsPrivateRuntimeDir(xdg)) return xdg;
  struct stat st {};
  const std::string dir = "/tmp/quorvix-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  // Someone else's folder, a link or a folder others may write to is not ours to use.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return "";
  }
  return dir;
}

bool PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd != HWND_BROADCAST) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  const std::string dir = SessionDirectory();
  if (dir.empty()) return true;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return true;
  const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock >= 0) {
    Wire wire{};
    std::memcpy(wire.magic, kMagic, sizeof kMagic);
    wire.message = message;
    wire.wParam = wParam;
    wire.lParam = lParam;
    while (const dirent* e = ::readdir(d)) {
      if (IsListenerName(e->d_name)) SendTo(sock, dir + "/" + e->d_name, wire);
    }
    ::close(sock);
  }
  ::closedir(d);
  return true;
}

std::unique_ptr<MessageListener> MessageListener::Open() {
  const std::string dir = SessionDirectory();
  if (dir.empty()) return nullptr;
  const std::string path = dir + "/" + std::string(kPrefix) + std::to_string(::getpid()) + "-" +
                           RandomTag() + std::string(kSuffix);
  sockaddr_un addr{};
  if (!MakeAddress(path, addr)) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<MessageListener>(new MessageListener(fd, path));
}

MessageListener::~MessageListener() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::optional<PostedMessage> MessageListener::Receive() {
  for (;;) {
    unsigned char buf[sizeof(Wire) + 1];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // nothing waits (or the socket failed)
    }
    Wire wire{};
    if (static_cast<std::size_t>(n) != sizeof wire) continue;
    std::memcpy(&wire, buf, sizeof wire);
    if (std::memcmp(wire.magic, kMagic, sizeof kMagic) != 0) continue;
    return PostedMessage{HWND_BROADCAST, wire.message, static_cast<WPARAM>(wire.wParam),
                         static_cast<LPARAM>(wire.lParam)};
  }
}

}  // namespace win
