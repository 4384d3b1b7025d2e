// TCP command server: an accept thread and one thread per connection.
#include <poll.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/indy/indy.h"
#include "platform/indy/indy_tcp_connection.h"

namespace indy {
namespace {

constexpr auto kTerminatePoll = std::chrono::milliseconds(250);
constexpr int kAcceptPollMs = 100;  // the stop flag is seen within this even without a wake-up

std::string SocketErrorText(const char* what, const asio::error_code& ec) {
  return std::string(what) + " Socket Error # " + std::to_string(ec.value()) + " " + ec.message();
}

}  // namespace

struct TIdTCPServer::Impl : std::enable_shared_from_this<Impl> {
  struct Worker {
    std::shared_ptr<detail::TcpConnection> conn;
    std::thread thread;
    bool done = false;
  };

  asio::io_context io;
  std::atomic<bool> active{false};
  std::atomic<std::uint16_t> boundPort{0};

  // Switching thread only (the accept thread reads them while it runs).
  std::optional<asio::ip::tcp::acceptor> acceptor;
  std::thread acceptThread;
  std::atomic<bool> stopping{false};
  std::function<void(TIdPeerThread&)> onExecute;

  std::mutex mu;  // guards workers
  std::condition_variable workerEnded;
  std::list<Worker> workers;

  void Open(const std::string& address, std::uint16_t port, int backlog);
  void AcceptLoop();                                   // accept thread
  void StartWorker(asio::ip::tcp::socket socket);      // accept thread
  void RunWorker(std::list<Worker>::iterator worker);  // connection thread
  void JoinFinished();
  void StopAccepting();
  bool WaitForWorkers(std::optional<std::chrono::milliseconds> limit);
};

void TIdTCPServer::Impl::Open(const std::string& address, std::uint16_t port, int backlog) {
  asio::error_code ec;
  auto addr = asio::ip::make_address_v4(address, ec);
  if (ec) throw EIdSocketError(SocketErrorText("Invalid bind address.", ec));
  asio::ip::tcp::acceptor a(io);
  a.open(asio::ip::tcp::v4(), ec);
  if (ec) throw EIdSocketError(SocketErrorText("Could not open socket.", ec));
  // Closed connections of an earlier run sit in TIME_WAIT on this port; a listener held by
  // another program still makes the bind fail.
  a.set_option(asio::socket_base::reuse_address(true), ec);
  a.bind({addr, port}, ec);
  if (ec) throw EIdSocketError(SocketErrorText("Could not bind socket.", ec));
  a.listen(backlog, ec);
  if (!ec) a.non_blocking(true, ec);
  if (ec) throw EIdSocketError(SocketErrorText("Could not listen.", ec));
  boundPort = a.local_endpoint(ec).port();
  acceptor.emplace(std::move(a));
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
    if (::poll(&p, 1, kAcceptPollMs) <= 0) continue;
    if (stopping) break;
    asio::ip::tcp::socket socket(io);
    asio::error_code ec;
    acceptor->accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) {
      // Out of descriptors or memory: the client waits in the backlog; try again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    JoinFinished();  // their stacks go back to the cache for the next thread
    try {
      StartWorker(std::move(socket));  // the connection closes if no thread can take it
    } catch (...) {
    }
  }
}

void TIdTCPServer::Impl::StartWorker(asio::ip::tcp::socket socket) {
  auto conn = std::make_shared<detail::TcpConnection>(std::move(socket));
  std::lock_guard<std::mutex> lock(mu);
  auto it = workers.emplace(workers.end());
  it->conn = conn;
  try {
    it->thread = std::thread([self = shared_from_this(), it] { self->RunWorker(it); });
  } catch (const std::system_error&) {
    workers.erase(it);  // the connection closes as conn goes
  }
}

void TIdTCPServer::Impl::RunWorker(std::list<Worker>::iterator worker) {
  std::shared_ptr<detail::TcpConnection> conn;
  {
    std::lock_guard<std::mutex> lock(mu);
    conn = worker->conn;
  }
  // One connection must never take the process down.
  try {
    TIdPeerThread peer{*conn};
    if (onExecute) onExecute(peer);
  } catch (...) {
  }
  conn->Disconnect();
  {
    std::lock_guard<std::mutex> lock(mu);
    worker->done = true;
    worker->conn.reset();
  }
  conn.reset();
  workerEnded.notify_all();
}

void TIdTCPServer::Impl::JoinFinished() {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = workers.begin(); it != workers.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), workers, it);
      it = next;
    }
  }
  for (auto& w : finished) w.thread.join();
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

// Disconnects every open connection and waits for their threads: true when all have ended.
bool TIdTCPServer::Impl::WaitForWorkers(std::optional<std::chrono::milliseconds> limit) {
  auto allDone = [this] {
    for (auto& w : workers)
      if (!w.done) return false;
    return true;
  };
  auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mu);
  for (auto& w : workers)
    if (!w.done) w.conn->Abort();
  while (!allDone()) {
    if (limit && std::chrono::steady_clock::now() - start >= *limit) return false;
    workerEnded.wait_for(lock, kTerminatePoll);
  }
  lock.unlock();
  JoinFinished();
  return true;
}

TIdTCPServer::TIdTCPServer() : impl_(std::make_shared<Impl>()) {}

TIdTCPServer::~TIdTCPServer() {
  impl_->StopAccepting();
  impl_->WaitForWorkers(std::nullopt);
  impl_->active = false;
}

bool TIdTCPServer::Active() const { return impl_->active; }

std::uint16_t TIdTCPServer::BoundPort() const { return impl_->boundPort; }

void TIdTCPServer::SetActive(bool on) {
  if (on == impl_->active) {
    return;
  }
  if (on) {
    impl_->onExecute = OnExecute;
    impl_->Open(BindAddress, DefaultPort, ListenQueue);
    impl_->active = true;
    return;
  }
  impl_->StopAccepting();
  if (!impl_->WaitForWorkers(std::chrono::milliseconds(TerminateWaitTime)))
    throw EIdException("Terminate Thread Timeout");
  impl_->active = false;
}

}  // namespace indy
