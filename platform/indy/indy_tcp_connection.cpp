#include "platform/indy/indy_tcp_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/vcl/core/mainthread.h"

namespace indy::detail {
namespace {

constexpr std::size_t kStreamPiece = 32768;
constexpr int kAbortCheckMs = 250;
// After our FIN, bytes the client still sends are read and dropped for a while: closing with
// unread input would reset the connection and could destroy the reply in the client's buffer.
constexpr int kDrainMs = 1000;
constexpr std::size_t kDrainLimit = 1 << 20;

std::string PeerAddress(const asio::ip::tcp::endpoint& peer) {
  auto addr = peer.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  return addr.to_string();
}

[[noreturn]] void SocketError(int err) {
  throw EIdSocketError("Socket Error # " + std::to_string(err) + " " + std::strerror(err));
}

}  // namespace

TcpConnection::TcpConnection(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer)
    : socket_(std::move(socket)), peer_(PeerAddress(peer)) {}

TcpConnection::~TcpConnection() { Close(); }

std::string TcpConnection::PeerIP() const { return peer_; }

void TcpConnection::CheckOpen() const {
  if (closed_ || sendShut_) throw EIdException("Not Connected");
}

std::string TcpConnection::ReadLn() {
  CheckOpen();
  // Marks where the next search starts, so bytes already found to hold no line feed are not
  // searched again.
  std::size_t scanned = 0;
  for (;;) {
    std::size_t lf = in_.find('\n', scanned);
    if (lf != std::string::npos) {
      // A carriage return before the line feed still counts towards the limit here; it is removed
      // only afterwards.
      if (lf > MaxLineLength) throw EIdMaxLineLengthExceeded("Max line length exceeded.");
      std::string line = in_.substr(0, lf);
      in_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Tested before each receive, so a client that never ends its line makes in_ exceed the limit
    // by at most one 4096-byte piece.
    if (in_.size() > MaxLineLength) throw EIdMaxLineLengthExceeded("Max line length exceeded.");
    scanned = in_.size();
    char buffer[4096];
    std::size_t n = Receive(buffer, sizeof buffer);
    in_.append(buffer, n);
  }
}

std::size_t TcpConnection::Receive(char* buffer, std::size_t count) {
  asio::error_code ec;
  std::size_t n = socket_.read_some(asio::buffer(buffer, count), ec);
  // Tested before ec: Abort shuts down the reading side, which looks like an end of file and would
  // otherwise pass for a graceful close by the client.
  if (aborted_) throw EIdSocketError("Connection closed by the server.");
  if (ec == asio::error::eof || (!ec && n == 0))
    throw EIdConnClosedGracefully("Connection Closed Gracefully.");
  if (ec) throw EIdSocketError("Socket Error # " + std::to_string(ec.value()) + " " + ec.message());
  return n;
}

void TcpConnection::WriteLn(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Write(line.data(), line.size());
}

void TcpConnection::OpenWriteBuffer(int threshold) {
  CheckOpen();
  buffering_ = true;
}

void TcpConnection::WriteStream(vcl::TStream& stream) {
  // The size is taken once and read from the start. With full reads, 70000 bytes go out as 32768,
  // 32768 and 4464; a size of zero sends nothing.
  std::int64_t remaining = stream.Size();
  stream.Seek(0);
  std::vector<char> piece(static_cast<std::size_t>(std::min<std::int64_t>(
      std::max<std::int64_t>(remaining, 0), static_cast<std::int64_t>(kStreamPiece))));
  while (remaining > 0) {
    std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(remaining, static_cast<std::int64_t>(kStreamPiece)));
    std::size_t got = stream.Read(piece.data(), want);
    if (got == 0) throw EIdException("Stream read error");
    Write(piece.data(), got);
    remaining -= static_cast<std::int64_t>(got);
  }
}

void TcpConnection::CloseWriteBuffer() {
  if (!buffering_) return;
  std::string pending;
  // Emptied before the send, so a send that throws leaves neither old bytes nor buffering behind.
  pending.swap(out_);
  buffering_ = false;
  Send(pending.data(), pending.size());
}

void TcpConnection::WriteFileBytes(const vcl::TSharedFileBytes& bytes) {
  CheckOpen();
  vcl::ReleaseMainThreadWake();  // a long send: what was posted before it runs meanwhile
  if (!out_.empty()) {
    std::string pending;
    pending.swap(out_);
    Send(pending.data(), pending.size());
  }
  rawSent_ = rawSent_ || bytes.Size() > 0;
  const int fd = bytes.PinnedDescriptor();
  if (fd >= 0)
    SendFile(fd, bytes.Size());  // the locked pages go straight from the file
  else
    Send(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

void TcpConnection::EndAfterError() {
  if (rawSent_) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!closed_ && !sendShut_) {
      asio::error_code ec;
      // Linger with a zero timeout makes the close discard unsent data and send a reset instead of
      // a FIN. The Disconnect below then finds closed_ set and returns.
      socket_.set_option(asio::socket_base::linger(true, 0), ec);
      socket_.close(ec);
      closed_ = true;
    }
  }
  Disconnect();
}

void TcpConnection::Write(const char* data, std::size_t count) {
  CheckOpen();
  if (buffering_)
    out_.append(data, count);
  else
    Send(data, count);
}

// Non-blocking sends with a bounded wait for room, so an Abort is seen while the client
// does not read.
void TcpConnection::Send(const char* data, std::size_t count) {
  CheckOpen();
  int fd = socket_.native_handle();
  while (count > 0) {
    if (aborted_) throw EIdSocketError("Connection closed by the server.");
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, where SIGPIPE would by default end
    // the process. A partial send just moves data and count on.
    ssize_t n = ::send(fd, data, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      count -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && WaitForRoom(fd)) continue;
    SocketError(n < 0 ? errno : EPIPE);
  }
}

namespace {

// sendfile has no MSG_NOSIGNAL: SIGPIPE is blocked in this thread meanwhile, and one that a
// closed peer raised is taken before it is unblocked.
class NoSigPipe {
 public:
  NoSigPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    owned_ = !sigismember(&pending, SIGPIPE);  // never take one that was there before
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigPipe() {
    const timespec none{0, 0};
    // The zero timeout takes a pending signal without waiting. This must precede restoring the
    // mask, or the signal would be delivered then.
    if (owned_) ::sigtimedwait(&pipe_, nullptr, &none);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoSigPipe(const NoSigPipe&) = delete;
  NoSigPipe& operator=(const NoSigPipe&) = delete;

 private:
  sigset_t pipe_, old_;
  bool owned_ = true;
};

// The socket is made non-blocking only meanwhile.
class NonBlocking {
 public:
  explicit NonBlocking(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
    ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlocking() { ::fcntl(fd_, F_SETFL, flags_); }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  int fd_, flags_;
};

}  // namespace

// The same for bytes of a file, sent by the kernel from the file's pages.
void TcpConnection::SendFile(int file, std::size_t count) {
  CheckOpen();
  const int fd = socket_.native_handle();
  // Both guards are undone on every way out, including a throw; errno is read for the error before
  // their destructors can change it.
  const NonBlocking nonBlocking(fd);
  const NoSigPipe noSigPipe;
  off_t offset = 0;
  while (count > 0) {
    if (aborted_) throw EIdSocketError("Connection closed by the server.");
    // sendfile advances offset itself and leaves the file's own position alone, so only count
    // needs adjusting.
    const ssize_t n = ::sendfile(fd, file, &offset, count);
    if (n > 0) {
      count -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && WaitForRoom(fd)) continue;
    // 0: the file is shorter than its bytes were (cut in place); the handler's error resets.
    SocketError(n < 0 ? errno : EIO);
  }
}

// After a send that took nothing: true to try again (no room yet, or interrupted).
bool TcpConnection::WaitForRoom(int fd) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  vcl::ReleaseMainThreadWake();  // the client is slow: what was posted runs meanwhile
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, kAbortCheckMs);
  return true;
}

void TcpConnection::Disconnect() {
  if (closed_) return;
  out_.clear();
  buffering_ = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!aborted_ && !sendShut_) {
      ::shutdown(socket_.native_handle(), SHUT_WR);
      sendShut_ = true;
    }
  }
  vcl::ReleaseMainThreadWake();  // the client has its answer: the main loop may run its steps
  if (!aborted_) DrainInput();
  Close();
}

void TcpConnection::DrainInput() {
  int fd = socket_.native_handle();
  // One fixed deadline for the whole drain: a client that keeps sending small pieces cannot extend
  // it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
  std::size_t drained = 0;
  char buffer[4096];
  while (drained < kDrainLimit && !aborted_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Zero means the client has closed its side too, so nothing more can arrive and the close may
    // follow.
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

void TcpConnection::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return;
  asio::error_code ec;
  // Once the FIN is out the reply is complete, and a reset could still destroy it, so an abort
  // that late closes normally.
  if (aborted_ && !sendShut_) socket_.set_option(asio::socket_base::linger(true, 0), ec);
  socket_.close(ec);
  closed_ = true;
}

void TcpConnection::Abort() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return;
  // Set before the shutdown, so the thread it wakes already sees the abort. The sending side is
  // left open, because a FIN would make a cut reply look finished.
  aborted_ = true;
  ::shutdown(socket_.native_handle(), SHUT_RD);  // wakes a waiting read or drain
}

}  // namespace indy::detail
