// UDP server: a listener thread that hands each datagram to the main thread and waits.
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/indy/indy.h"
#include "platform/vcl/core/mainthread.h"

namespace indy {
namespace {

constexpr int kReceivePollMs = 100;  // the stop flag is seen within this
constexpr auto kHandOverPoll = std::chrono::milliseconds(20);

// Shared by the server and every step it queued. A step may run after the listener has
// stopped waiting for it (switch-off, end of the main loop); it then runs the handler only
// while the server object still exists, and the server's release waits for a running step.
struct HandOverGuard {
  std::mutex mu;
  std::condition_variable cv;
  bool alive = true;
  int running = 0;
};

struct Datagram {
  std::vector<std::uint8_t> bytes;
  TIdSocketHandle binding;
  bool started = false;   // guarded by HandOverGuard::mu
  bool finished = false;  // guarded by HandOverGuard::mu
};

std::string SocketErrorText(const char* what, const asio::error_code& ec) {
  return std::string(what) + " Socket Error # " + std::to_string(ec.value()) + " " + ec.message();
}

}  // namespace

struct TIdUDPServer::Impl {
  explicit Impl(TIdUDPServer& owner) : owner(owner) {}

  TIdUDPServer& owner;
  asio::io_context io;
  std::optional<asio::ip::udp::socket> socket;  // switching thread; the listener reads it
  std::thread listener;
  std::atomic<bool> active{false};
  std::atomic<bool> stopping{false};
  std::atomic<std::uint16_t> boundPort{0};
  std::size_t bufferSize = 8192;
  using Handler = std::function<void(TIdUDPServer&, vcl::TStream&, TIdSocketHandle&)>;
  std::shared_ptr<Handler> handler;
  std::shared_ptr<HandOverGuard> guard = std::make_shared<HandOverGuard>();

  void Open(const std::string& address, std::uint16_t port);
  void Close();
  void Listen();                                       // listener thread
  std::optional<std::shared_ptr<Datagram>> Receive();  // listener thread
  void HandOver(const std::shared_ptr<Datagram>& d);   // listener thread
};

void TIdUDPServer::Impl::Open(const std::string& address, std::uint16_t port) {
  asio::error_code ec;
  auto addr = asio::ip::make_address_v4(address, ec);
  if (ec) throw EIdSocketError(SocketErrorText("Invalid bind address.", ec));
  asio::ip::udp::socket s(io);
  s.open(asio::ip::udp::v4(), ec);
  if (ec) throw EIdSocketError(SocketErrorText("Could not open socket.", ec));
  s.bind({addr, port}, ec);
  if (ec) throw EIdSocketError(SocketErrorText("Could not bind socket.", ec));
  boundPort = s.local_endpoint(ec).port();
  socket.emplace(std::move(s));
  stopping = false;
  try {
    listener = std::thread([this] { Listen(); });
  } catch (const std::system_error& e) {
    socket.reset();
    throw EIdException(std::string("Thread creation error: ") + e.what());
  }
}

void TIdUDPServer::Impl::Close() {
  if (!listener.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(guard->mu);
    stopping = true;
  }
  guard->cv.notify_all();
  ::shutdown(socket->native_handle(), SHUT_RD);  // wakes a waiting poll; refused, yet it wakes
  listener.join();
  asio::error_code ec;
  socket->close(ec);
  socket.reset();
}

void TIdUDPServer::Impl::Listen() {
  while (!stopping) {
    try {
      auto d = Receive();
      if (d && *d) HandOver(*d);
    } catch (...) {
      // out of memory for one datagram: it is dropped, the listener goes on
    }
  }
}

// One datagram, or nothing when none came in time or it was longer than the buffer.
std::optional<std::shared_ptr<Datagram>> TIdUDPServer::Impl::Receive() {
  int fd = socket->native_handle();
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kReceivePollMs) <= 0 || stopping) return std::nullopt;
  auto d = std::make_shared<Datagram>();
  d->bytes.resize(bufferSize);
  sockaddr_in from{};
  iovec iov{d->bytes.data(), d->bytes.size()};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0 || (msg.msg_flags & MSG_TRUNC)) return std::nullopt;  // dropped without a trace
  d->bytes.resize(static_cast<std::size_t>(n));
  asio::ip::address_v4 addr(ntohl(from.sin_addr.s_addr));
  d->binding.PeerIP = addr.to_string();
  d->binding.PeerPort = ntohs(from.sin_port);
  return d;
}

// Queues the handler on the main thread and waits until it has returned. The wait ends
// early, leaving the step to run or not, when the server is switched off or the main loop
// has ended (its queue then drops the step), so no hand-over can dead-lock a shut-down.
void TIdUDPServer::Impl::HandOver(const std::shared_ptr<Datagram>& d) {
  auto g = guard;
  auto h = handler;
  TIdUDPServer* sender = &owner;
  vcl::QueueToMainThread([g, h, d, sender] {
    {
      std::lock_guard<std::mutex> lock(g->mu);
      if (!g->alive) return;
      d->started = true;
      ++g->running;
    }
    try {
      vcl::TMemoryStream data(d->bytes);
      if (h && *h) (*h)(*sender, data, d->binding);
    } catch (...) {
      // a failed handler only drops its datagram
    }
    {
      std::lock_guard<std::mutex> lock(g->mu);
      d->finished = true;
      --g->running;
    }
    g->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(g->mu);
  while (!d->finished) {
    if (!d->started && (stopping || vcl::HasMainLoopEnded())) return;
    g->cv.wait_for(lock, kHandOverPoll);
  }
}

TIdUDPServer::TIdUDPServer() : impl_(std::make_unique<Impl>(*this)) {}

TIdUDPServer::~TIdUDPServer() {
  impl_->Close();
  auto& g = *impl_->guard;
  std::unique_lock<std::mutex> lock(g.mu);
  g.alive = false;  // steps still queued do nothing
  g.cv.wait(lock, [&] { return g.running == 0; });
}

bool TIdUDPServer::Active() const { return impl_->active; }

std::uint16_t TIdUDPServer::BoundPort() const { return impl_->boundPort; }

void TIdUDPServer::SetActive(bool on) {
  if (on == impl_->active) return;
  if (on) {
    impl_->bufferSize = BufferSize;
    impl_->handler = std::make_shared<Impl::Handler>(OnUDPRead);
    impl_->Open(BindAddress, DefaultPort);
    impl_->active = true;
    return;
  }
  impl_->Close();
  impl_->active = false;
}

}  // namespace indy
