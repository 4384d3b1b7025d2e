// TCP command server: an accept thread and one thread per connection.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/indy/indy.h"
#include "platform/indy/indy_tcp_connection.h"
#include "platform/indy/indy_tcp_threads.h"

namespace indy {
namespace {

constexpr int kAcceptPollMs = 100;  // the stop flag is seen within this even without a wake-up

std::string SocketErrorText(const char* what, const asio::error_code& ec) {
  return std::string(what) + " Socket Error # " + std::to_string(ec.value()) + " " + ec.message();
}

}  // namespace

struct TIdTCPServer::Impl {
  asio::io_context io;
  std::atomic<bool> active{false};
  std::atomic<std::uint16_t> boundPort{0};

  // Switching thread only (the accept thread reads them while it runs).
  std::optional<asio::ip::tcp::acceptor> acceptor;
  std::thread acceptThread;
  std::atomic<bool> stopping{false};
  std::shared_ptr<detail::ConnectionThreads> threads;

  void Open(const std::string& address, std::uint16_t port, int backlog,
            std::function<void(TIdPeerThread&)> onExecute);
  void AcceptLoop();     // accept thread
  void AcceptPending();  // accept thread
  void StopAccepting();
  bool WaitForThreads(std::optional<std::chrono::milliseconds> limit);
};

void TIdTCPServer::Impl::Open(const std::string& address, std::uint16_t port, int backlog,
                              std::function<void(TIdPeerThread&)> onExecute) {
  asio::error_code ec;
  auto addr = asio::ip::make_address_v4(address, ec);
  if (ec) throw EIdSocketError(SocketErrorText("Invalid bind address.", ec));
  asio::ip::tcp::acceptor a(io);
  a.open(asio::ip::tcp::v4(), ec);
  if (ec) throw EIdSocketError(SocketErrorText("Could not open socket.", ec));
  // Closed connections of an earlier run sit in TIME_WAIT on this port; a listener held by
  // another program still makes the bind fail.
  a.set_option(asio::socket_base::reuse_address(true), ec);
  // Accepted sockets inherit it: a reply written in several pieces is not held back for the
  // client's acknowledgement of the first.
  a.set_option(asio::ip::tcp::no_delay(true), ec);
  a.bind({addr, port}, ec);
  if (ec) throw EIdSocketError(SocketErrorText("Could not bind socket.", ec));
  a.listen(backlog, ec);
  if (!ec) a.non_blocking(true, ec);
  if (ec) throw EIdSocketError(SocketErrorText("Could not listen.", ec));
  boundPort = a.local_endpoint(ec).port();
  acceptor.emplace(std::move(a));
  threads = std::make_shared<detail::ConnectionThreads>(std::move(onExecute));
  stopping = false;
  try {
    acceptThread = std::thread([this] { AcceptLoop(); });
  } catch (const std::system_error& e) {
    acceptor.reset();
    throw EIdException(std::string("Thread creation error: ") + e.what());
  }
}

void TIdTCPServer::Impl::AcceptLoop() {
  int fd = acceptor->native_handle();
  while (!stopping) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kAcceptPollMs) > 0) AcceptPending();
  }
}

// Takes every connection waiting in the backlog: one wake-up serves a burst of clients.
void TIdTCPServer::Impl::AcceptPending() {
  while (!stopping) {
    asio::ip::tcp::socket socket(io);
    asio::ip::tcp::endpoint peer;
    asio::error_code ec;
    acceptor->accept(socket, peer, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return;
    if (ec == asio::error::connection_aborted) continue;  // the client gave up meanwhile
    if (ec) {
      // Out of descriptors or memory: the client waits in the backlog; try again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return;
    }
    try {
      threads->Serve(std::make_shared<detail::TcpConnection>(std::move(socket), peer));
    } catch (...) {
      // No memory for it: the connection closes as the socket goes.
    }
  }
}

void TIdTCPServer::Impl::StopAccepting() {
  if (!acceptThread.joinable()) return;
  stopping = true;
  ::shutdown(acceptor->native_handle(), SHUT_RDWR);  // wakes the accept thread at once
  acceptThread.join();
  asio::error_code ec;
  acceptor->close(ec);
  acceptor.reset();
}

// Disconnects every open connection and waits for the connection threads: true when all
// have ended.
bool TIdTCPServer::Impl::WaitForThreads(std::optional<std::chrono::milliseconds> limit) {
  if (!threads) return true;
  if (!threads->Stop(limit)) return false;
  threads.reset();
  return true;
}

TIdTCPServer::TIdTCPServer() : impl_(std::make_shared<Impl>()) {}

TIdTCPServer::~TIdTCPServer() {
  impl_->StopAccepting();
  impl_->WaitForThreads(std::nullopt);
  impl_->active = false;
}

bool TIdTCPServer::Active() const { return impl_->active; }

std::uint16_t TIdTCPServer::BoundPort() const { return impl_->boundPort; }

void TIdTCPServer::SetActive(bool on) {
  if (on == impl_->active) {
    return;
  }
  if (on) {
    impl_->Open(BindAddress, DefaultPort, ListenQueue, OnExecute);
    impl_->active = true;
    return;
  }
  impl_->StopAccepting();
  if (!impl_->WaitForThreads(std::chrono::milliseconds(TerminateWaitTime)))
    throw EIdException("Terminate Thread Timeout");
  impl_->active = false;
}

}  // namespace indy
