// TCP and UDP components in place of the socket component set: a TCP command server with one
// thread per connection, a UDP server that hands each datagram to the main thread, and a UDP
// client. Blocking Asio calls on our own threads. IPv4 only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/vcl/core/shared_file.h"
#include "platform/vcl/core/streams.h"
#include "platform/vcl/core/sysutils.h"

namespace indy {

// A connection failed, was closed or reset, or a line was longer than allowed.
class EIdException : public vcl::Exception {
  using vcl::Exception::Exception;
};
class EIdConnClosedGracefully : public EIdException {
  using EIdException::EIdException;
};
class EIdSocketError : public EIdException {
  using EIdException::EIdException;
};
class EIdMaxLineLengthExceeded : public EIdException {
  using EIdException::EIdException;
};

// One accepted TCP connection (connection thread).
class TIdTCPConnection {
 public:
  static constexpr std::size_t MaxLineLength = 16384;
  virtual ~TIdTCPConnection() = default;
  // Waits, with no time limit, for the bytes up to the first LF; returns them without the LF
  // and without one CR before it. Raises when the peer closes or resets before an LF, or when
  // more than MaxLineLength bytes precede it (or arrived without one).
  virtual std::string ReadLn() = 0;
  // Sends text and CR LF; returns when every byte was handed to the socket.
  virtual void WriteLn(std::string_view text) = 0;
  // From OpenWriteBuffer(-1) on, written bytes are collected; CloseWriteBuffer sends them.
  virtual void OpenWriteBuffer(int threshold = -1) = 0;
  // Writes the stream from its start, read in pieces of at most 32768 bytes; no length first.
  virtual void WriteStream(vcl::TStream& stream) = 0;
  virtual void CloseWriteBuffer() = 0;
  // Sends a file's shared bytes at once (after any collected ones), from where they are
  // held: nothing is copied in this process.
  virtual void WriteFileBytes(const vcl::TSharedFileBytes& bytes) = 0;
  // Graceful end: the sending side is shut down after the last byte, then the socket closed.
  virtual void Disconnect() = 0;
  // The peer's IPv4 address as dotted decimal text.
  virtual std::string PeerIP() const = 0;
};

struct TIdPeerThread {
  TIdTCPConnection& Connection;
};

// TCP command server. Active on: one listening socket on BindAddress:DefaultPort with a
// backlog of ListenQueue, an accept thread and one thread per connection running OnExecute
// once; the connection is closed when it returns. Active off: close the listener, disconnect
// every open connection, wait for their threads (TerminateWaitTime, tested every 250 ms);
// raises with Active still true when threads remain.
class TIdTCPServer {
 public:
  TIdTCPServer();
  ~TIdTCPServer();  // switches off; waits for connection threads without a time limit
  TIdTCPServer(const TIdTCPServer&) = delete;
  TIdTCPServer& operator=(const TIdTCPServer&) = delete;

  std::function<void(TIdPeerThread&)> OnExecute;
  std::uint16_t DefaultPort = 0;
  std::string BindAddress = "0.0.0.0";
  int ListenQueue = 15;
  unsigned TerminateWaitTime = 5000;

  bool Active() const;
  void SetActive(bool on);          // raises EIdSocketError (bind) or EIdException (wait)
  std::uint16_t BoundPort() const;  // the port actually bound (DefaultPort 0 picks one)

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

struct TIdSocketHandle {
  std::string PeerIP;
  std::uint16_t PeerPort = 0;
};

// UDP server. Active on: one datagram socket on BindAddress:DefaultPort and a listener thread;
// each datagram of at most BufferSize bytes is handed to OnUDPRead on the main thread while
// the listener waits (longer ones are dropped; a handler's exception drops the datagram).
// Active off: stops and joins the listener, a hand-over under way included: a handler that
// runs is waited for; one still queued no longer holds the listener and runs later only
// while this object exists. The listener also stops waiting once the main loop has ended.
// Never switched off or released from inside OnUDPRead.
class TIdUDPServer {
 public:
  TIdUDPServer();
  ~TIdUDPServer();
  TIdUDPServer(const TIdUDPServer&) = delete;
  TIdUDPServer& operator=(const TIdUDPServer&) = delete;

  std::function<void(TIdUDPServer& Sender, vcl::TStream& AData, TIdSocketHandle& ABinding)>
      OnUDPRead;
  std::uint16_t DefaultPort = 0;
  std::string BindAddress = "0.0.0.0";
  std::size_t BufferSize = 8192;
  bool ThreadedEvent = false;

  bool Active() const;
  void SetActive(bool on);  // raises EIdSocketError when the port cannot be bound
  std::uint16_t BoundPort() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// UDP client: switched on, a fresh unbound datagram socket; SendBuffer sends one datagram to
// Host at Port; switched off, the socket is closed.
class TIdUDPClient {
 public:
  TIdUDPClient();
  ~TIdUDPClient();
  TIdUDPClient(const TIdUDPClient&) = delete;
  TIdUDPClient& operator=(const TIdUDPClient&) = delete;

  std::string Host;
  std::uint16_t Port = 0;
  bool Active() const;
  void SetActive(bool on);
  void SendBuffer(const void* buffer, std::size_t count);  // raises EIdSocketError

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace indy
