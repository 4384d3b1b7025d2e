/*
 * Wraps IPv4 sockets so that tests can find ports, occupy them and talk to a server on loopback
 * with bounded waits. Setup failures don't throw: they leave an invalid descriptor, and most calls
 * test for that before touching the socket. BoundSocket underlies the port searches, PortHolder
 * and UdpPeer, while TcpClient connects in its constructor. Its read loops turn poll and recv
 * results into flags that tell a timeout, an orderly close and a reset apart.
 */
#include "tests/support/net_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace nettest {
namespace {

sockaddr_in Address(const char* address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// Binding port 0 makes the kernel choose an unused port, which LocalPort then reads back. The
// result is 0 when no socket could be bound.
std::uint16_t FreePort(int type) {
  const Descriptor fd = BoundSocket(type, "127.0.0.1", 0);
  return fd.valid() ? LocalPort(fd) : 0;
}

// Binding to the wildcard address also conflicts with a holder on a single local address, so the
// port must be unused on all of them.
bool PortFree(int type, std::uint16_t port) { return BoundSocket(type, "0.0.0.0", port).valid(); }

bool PollIn(int fd, milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

void Descriptor::Close() {
  if (fd_ >= 0) ::close(fd_);
  // The -1 makes a second Close do nothing; the old number may by then belong to another
  // descriptor.
  fd_ = -1;
}

Descriptor BoundSocket(int type, const char* address, std::uint16_t port) {
  Descriptor fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  sockaddr_in a = Address(address, port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.Close();
  return fd;
}

std::uint16_t LocalPort(const Descriptor& socket) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

bool WaitFor(const std::function<bool()>& cond, milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a zero limit, and
  // once more after the last sleep.
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

std::uint16_t FreeTcpPort() { return FreePort(SOCK_STREAM); }
std::uint16_t FreeUdpPort() { return FreePort(SOCK_DGRAM); }

std::uint16_t FreePortPair() {
  for (int i = 0; i < 50; ++i) {
    // TCP and UDP ports are separate spaces, so a number the kernel gives for TCP may be taken for
    // UDP; then another is tried, up to 50 times.
    std::uint16_t p = FreeTcpPort();
    if (p != 0 && UdpPortFree(p)) return p;
  }
  return 0;
}

bool TcpPortFree(std::uint16_t port) { return PortFree(SOCK_STREAM, port); }
bool UdpPortFree(std::uint16_t port) { return PortFree(SOCK_DGRAM, port); }

bool CanConnect(std::uint16_t port) {
  TcpClient c(port);
  return c.connected();
}

bool UdpListening(std::uint16_t port) {
  const Descriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  sockaddr_in a = Address("127.0.0.1", port);
  bool listening = false;
  // Connecting a UDP socket lets the kernel report an ICMP port-unreachable reply on it as
  // ECONNREFUSED. A listener really receives the one-byte probe.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd.get(), "\x01", 1, 0) == 1) {
    pollfd p{fd.get(), POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    char byte;
    // Silence for 50 ms counts as listening, as does an answer; only a refusal says that nobody is
    // there.
    listening = r == 0 || ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) >= 0 || errno != ECONNREFUSED;
  }
  return listening;
}

PortHolder::PortHolder(Kind kind, std::uint16_t port, const char* address)
    : fd_(BoundSocket(kind == Tcp ? SOCK_STREAM : SOCK_DGRAM, address, port)) {
  // Once listen succeeds the kernel completes connections by itself, so clients can connect
  // although nothing here accepts.
  if (fd_.valid() && kind == Tcp && ::listen(fd_.get(), 4) != 0) fd_.Close();
}

TcpClient::TcpClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in a = Address("127.0.0.1", port);
  if (fd_.valid() && ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
}

void TcpClient::Close() { fd_.Close(); }

void TcpClient::Reset() {
  if (!fd_.valid()) return;
  // Lingering with a zero timeout makes close drop unsent data and send a reset instead of the
  // normal FIN.
  linger l{1, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

void TcpClient::Send(std::string_view bytes) {
  while (fd_.valid() && !bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test program.
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TcpClient::ShutdownSend() {
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_WR);
}

bool TcpClient::Readable(milliseconds limit) { return fd_.valid() && PollIn(fd_.get(), limit); }

bool TcpClient::ResetAfterEnd(milliseconds limit) {
  if (!fd_.valid()) return false;
  // No events asked for: poll waits for the error or the hang-up that a reset brings.
  pollfd p{fd_.get(), 0, 0};
  ::poll(&p, 1, static_cast<int>(limit.count()));
  // Reading SO_ERROR also clears it, so a reset is reported by one call only.
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
  return err != 0;
}

TcpClient::Received TcpClient::ReadAll(milliseconds limit, std::size_t atMost) {
  Received r;
  auto end = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  while (fd_.valid()) {
    auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
    // The limit covers the whole read, not each piece. Testing for zero or less first matters,
    // because poll takes a negative timeout as endless.
    if (left.count() <= 0 || !PollIn(fd_.get(), left)) {
      r.timedOut = true;
      break;
    }
    ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      r.bytes.append(buffer, static_cast<std::size_t>(n));
      // The limit is checked after a whole chunk is appended, so atMost 10 can return 100 bytes if
      // they arrived together. Stopping here leaves all three flags unset.
      if (atMost != 0 && r.bytes.size() >= atMost) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0)
      r.closed = true;
    else
      r.reset = true;
    break;
  }
  return r;
}

TcpClient::Drained TcpClient::Drain(milliseconds limit, std::size_t piece, milliseconds pause) {
  Drained r;
  auto end = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  // Keeps the size within 1 to 65536: 0 would make recv return 0, which reads as a close, and more
  // would overrun the buffer.
  piece = std::min(std::max<std::size_t>(piece, 1), sizeof buffer);
  while (fd_.valid()) {
    auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !PollIn(fd_.get(), left)) {
      r.timedOut = true;
      break;
    }
    ssize_t n = ::recv(fd_.get(), buffer, piece, 0);
    if (n > 0) {
      r.bytes += static_cast<std::size_t>(n);
      // The pause slows the reader so that the sender can meet a full window; it uses up the
      // overall limit too.
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    (n == 0 ? r.closed : r.reset) = true;
    break;
  }
  return r;
}

UdpPeer::UdpPeer(std::uint16_t port, const char* address)
    : fd_(BoundSocket(SOCK_DGRAM, address, port)) {
  if (fd_.valid()) port_ = LocalPort(fd_);
}

void UdpPeer::SendTo(std::uint16_t port, std::string_view bytes, const char* address) {
  sockaddr_in a = Address(address, port);
  ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

std::optional<UdpPeer::Datagram> UdpPeer::Receive(milliseconds limit) {
  if (!fd_.valid() || !PollIn(fd_.get(), limit)) return std::nullopt;
  // Larger than any UDP payload over IPv4, so no datagram is cut short. An empty datagram still
  // gives a value, with empty bytes.
  std::string buffer(65536, '\0');
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  return Datagram{std::move(buffer), text, ntohs(from.sin_port)};
}

}  // namespace nettest
