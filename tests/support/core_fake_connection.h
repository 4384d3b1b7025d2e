// An in-memory TIdTCPConnection for driving the command handler without sockets (unit tests
// of its failure paths, the request fuzzer). It follows the line and stream rules of the real
// connection: the line ends at the first LF, one CR before it is dropped, more than 16384
// bytes before it (or none at all) raise as a closed connection does.
//
//   FakeConnection c("GETPAR\n");
//   c.FailWrite = 1;                 // the first WriteLn / CloseWriteBuffer raises
//   netth::net::CommandExecute(peer) // peer = indy::TIdPeerThread{c}
//   c.Sent(), c.Disconnected()
// Header only.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/indy/indy.h"
#include "platform/vcl/core/streams.h"

namespace testsupport {

class FakeConnection : public indy::TIdTCPConnection {
 public:
  explicit FakeConnection(std::string input, std::string peer = "127.0.0.1")
      : input_(std::move(input)), peer_(std::move(peer)) {}

  int FailWrite = 0;  // the n-th write (counted from 1) raises; 0 never

  std::string ReadLn() override {
    const std::size_t lf = input_.find('\n');
    if (lf == std::string::npos) {
      if (input_.size() > MaxLineLength)
        throw indy::EIdMaxLineLengthExceeded("Max line length exceeded.");
      throw indy::EIdConnClosedGracefully("Connection Closed Gracefully.");
    }
    if (lf > MaxLineLength) throw indy::EIdMaxLineLengthExceeded("Max line length exceeded.");
    std::string line = input_.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  void WriteLn(std::string_view text) override {
    std::string bytes(text);
    bytes += "\r\n";
    Write(bytes);
  }
  void OpenWriteBuffer(int) override { buffering_ = true; }
  void WriteStream(vcl::TStream& stream) override {
    const std::int64_t size = stream.Size();
    stream.Seek(0);
    std::string piece(32768, '\0');
    for (std::int64_t done = 0; done < size;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(32768, size - done));
      const std::size_t n = stream.Read(piece.data(), want);
      if (n == 0) throw indy::EIdException("Stream read error.");
      Write(piece.substr(0, n));
      done += static_cast<std::int64_t>(n);
    }
  }
  void CloseWriteBuffer() override {
    buffering_ = false;
    std::string bytes;
    bytes.swap(buffer_);
    Write(bytes);
  }
  void WriteFileBytes(const vcl::TSharedFileBytes& bytes) override {
    std::string all =
        buffer_ + std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    buffer_.clear();
    const bool collecting = buffering_;
    buffering_ = false;  // sent at once, also while collecting
    Write(all);
    buffering_ = collecting;
  }
  void Disconnect() override { disconnected_ = true; }
  std::string PeerIP() const override { return peer_; }

  const std::string& Sent() const { return sent_; }
  bool Disconnected() const { return disconnected_; }

 private:
  void Write(const std::string& bytes) {
    if (buffering_) {
      buffer_ += bytes;
      return;
    }
    if (++writes_ == FailWrite)
      throw indy::EIdSocketError("Socket Error # 104 Connection reset by peer.");
    sent_ += bytes;
  }

  std::string input_;
  std::string peer_;
  std::string sent_, buffer_;
  bool buffering_ = false;
  bool disconnected_ = false;
  int writes_ = 0;
};

}  // namespace testsupport
