// Connection threads of the TCP command server (internal to the socket layer).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/indy/indy.h"
#include "platform/indy/indy_tcp_connection.h"

namespace indy::detail {

struct ThreadLimits {
  std::size_t maxIdle = 64;  // a thread that would be one more waiting one ends instead
  std::chrono::milliseconds idleEnd{10000};  // a waiting thread ends after this
};

// Every accepted connection runs the handler on a thread of its own, at once, however many
// run already. A thread whose connection has ended waits a while for the next one instead of
// ending: starting and ending a thread for each short connection costs more than the
// connection itself (stack set-up and release, which stops every core of the process).
class ConnectionThreads : public std::enable_shared_from_this<ConnectionThreads> {
 public:
  using Handler = std::function<void(TIdPeerThread&)>;
  explicit ConnectionThreads(Handler handler, ThreadLimits limits = {})
      : handler_(std::move(handler)), limits_(limits) {}
  // Released only after Stop returned true (a thread left unjoined ends the process).

  // Accept thread. Hands the connection to a waiting thread, else to a new one; without a
  // thread for it the connection closes.
  void Serve(std::shared_ptr<TcpConnection> conn);

  // Switching thread, once no more connections come. Cuts every open connection, ends the
  // waiting threads and waits for all threads at most `limit` (none: no limit), tested every
  // 250 ms. True when every thread has ended and was joined.
  bool Stop(std::optional<std::chrono::milliseconds> limit);

  std::size_t ThreadCount();  // any thread; threads not yet ended
  std::size_t IdleCount();    // any thread; threads waiting for a connection

 private:
  using ConnRef = std::list<std::shared_ptr<TcpConnection>>::iterator;
  using ThreadRef = std::list<std::thread>::iterator;

  void Run(ThreadRef self, ConnRef first);  // connection thread
  void Execute(TcpConnection& conn);        // connection thread
  // Under mu_: waits for a connection handed over; false when the thread is to end.
  bool NextConnection(std::unique_lock<std::mutex>& lock, ConnRef& next);

  const Handler handler_;
  const ThreadLimits limits_;
  std::mutex mu_;
  std::condition_variable handedOver_;
  std::condition_variable threadEnded_;
  std::list<std::shared_ptr<TcpConnection>> open_;  // accepted and not yet ended
  std::deque<ConnRef> queue_;  // handed over, not yet taken by a waiting thread
  std::size_t idle_ = 0;       // waiting threads no queued connection is meant for
  bool stopping_ = false;
  std::list<std::thread> threads_;  // threads not yet ended
  // The thread that ended last, not yet joined. Each ending thread joins the one before it,
  // so no thread is left unjoined and nobody else waits for a join.
  std::thread lastEnded_;
};

}  // namespace indy::detail
