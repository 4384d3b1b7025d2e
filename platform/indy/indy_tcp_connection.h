// One accepted TCP connection of the command server (internal to the socket layer).
#pragma once

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/indy/indy.h"

namespace indy::detail {

// The connection thread does all reads, writes and the close. The server's switch-off may
// call Abort from its own thread at any time; the descriptor is closed only under mu_, so
// Abort never acts on a descriptor that was closed and reused meanwhile.
class TcpConnection final : public TIdTCPConnection {
 public:
  // peer: the address accept returned, so no extra system call is needed for PeerIP.
  TcpConnection(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer);
  ~TcpConnection() override;

  std::string ReadLn() override;                                     // connection thread
  void WriteLn(std::string_view text) override;                      // connection thread
  void OpenWriteBuffer(int threshold = -1) override;                 // connection thread
  void WriteStream(vcl::TStream& stream) override;                   // connection thread
  void CloseWriteBuffer() override;                                  // connection thread
  void WriteFileBytes(const vcl::TSharedFileBytes& bytes) override;  // connection thread
  void Disconnect() override;  // connection thread; never raises
  std::string PeerIP() const override;

  // Connection thread, after the handler ended with an error: once raw data went out, the
  // client must not take what it got for the whole, so the connection is reset; otherwise
  // it ends as Disconnect does.
  void EndAfterError();

  // Any thread. Cuts the connection: a waiting read ends, a waiting write ends within
  // 250 ms, and the close resets the connection (unless the graceful close had begun), so
  // the client never takes a cut transfer for a complete one.
  void Abort();

 private:
  void Write(const char* data, std::size_t count);
  void Send(const char* data, std::size_t count);
  void SendFile(int fd, std::size_t count);
  bool WaitForRoom(int fd);
  std::size_t Receive(char* buffer, std::size_t count);
  void DrainInput();
  void Close();
  void CheckOpen() const;

  asio::ip::tcp::socket socket_;
  std::string peer_;
  std::string in_;   // received bytes not yet taken by ReadLn
  std::string out_;  // bytes collected by the write buffer
  bool buffering_ = false;
  bool rawSent_ = false;  // WriteFileBytes has handed bytes to the socket

  std::mutex mu_;  // guards the descriptor against Abort; closed_ and sendShut_ change under it
  bool closed_ = false;
  bool sendShut_ = false;
  std::atomic<bool> aborted_{false};
};

}  // namespace indy::detail
