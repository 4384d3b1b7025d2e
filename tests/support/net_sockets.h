// Small loopback sockets for the network tests and benchmarks: every wait is bounded. No test
// framework here, so the benchmarks build it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nettest {

using std::chrono::milliseconds;

// Owns one socket descriptor and closes it at the end.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

// A socket of that type (SOCK_STREAM, SOCK_DGRAM) bound to the address; invalid on failure.
Descriptor BoundSocket(int type, const char* address, std::uint16_t port);
// The port a socket is bound to.
std::uint16_t LocalPort(const Descriptor& socket);

// Polls cond every few milliseconds until it holds or the time is up.
bool WaitFor(const std::function<bool()>& cond, milliseconds limit = milliseconds(5000));

// A port that was free a moment ago (bound to 127.0.0.1 and closed again).
std::uint16_t FreeTcpPort();
std::uint16_t FreeUdpPort();
// A port free for TCP and UDP alike.
std::uint16_t FreePortPair();

// True when a socket of that kind can bind the port on 0.0.0.0 right now.
bool TcpPortFree(std::uint16_t port);
bool UdpPortFree(std::uint16_t port);
bool CanConnect(std::uint16_t port);  // a TCP connect to 127.0.0.1 succeeds
// True unless a one-byte datagram to 127.0.0.1 comes back as "port unreachable". Unlike a
// bind test it never takes the port from a listener about to open it.
bool UdpListening(std::uint16_t port);

// Holds a port for the test's lifetime: a listening TCP socket or a bound UDP socket.
class PortHolder {
 public:
  enum Kind { Tcp, Udp };
  PortHolder(Kind kind, std::uint16_t port, const char* address = "0.0.0.0");
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool ok() const { return fd_.valid(); }

 private:
  Descriptor fd_;
};

// A blocking TCP client on 127.0.0.1.
class TcpClient {
 public:
  explicit TcpClient(std::uint16_t port);
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connected() const { return fd_.valid(); }
  void Send(std::string_view bytes);
  void ShutdownSend();
  void Close();
  void Reset();  // closes so that the peer sees a reset
  // True when bytes (or the end) arrive within the limit, without reading them.
  bool Readable(milliseconds limit);
  // After the end of the stream: true when a reset follows it within the limit, as it does
  // from a server that closes with bytes of ours unread. Reads nothing.
  bool ResetAfterEnd(milliseconds limit);

  struct Received {
    std::string bytes;
    bool closed = false;    // orderly end of the stream
    bool reset = false;     // the connection was reset
    bool timedOut = false;  // neither within the limit
  };
  // Reads until the server ends the connection or the limit passes; with `atMost`, also stops
  // (none of the three flags set) once that many bytes have come.
  Received ReadAll(milliseconds limit = milliseconds(5000), std::size_t atMost = 0);
  // As ReadAll, but counts the bytes instead of keeping them. A slow reader takes at most
  // `piece` bytes per read and pauses after each.
  struct Drained {
    std::size_t bytes = 0;
    bool closed = false, reset = false, timedOut = false;
  };
  Drained Drain(milliseconds limit, std::size_t piece = 65536,
                milliseconds pause = milliseconds(0));

 private:
  Descriptor fd_;
};

// A UDP socket bound to 127.0.0.1 (port 0: the system picks one).
class UdpPeer {
 public:
  explicit UdpPeer(std::uint16_t port = 0, const char* address = "127.0.0.1");
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  bool ok() const { return fd_.valid(); }
  std::uint16_t port() const { return port_; }
  void SendTo(std::uint16_t port, std::string_view bytes, const char* address = "127.0.0.1");
  struct Datagram {
    std::string bytes;
    std::string fromAddress;
    std::uint16_t fromPort = 0;
  };
  std::optional<Datagram> Receive(milliseconds limit = milliseconds(2000));

 private:
  Descriptor fd_;
  std::uint16_t port_ = 0;
};

}  // namespace nettest
