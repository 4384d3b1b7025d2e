#include "platform/indy/indy_tcp_threads.h"

#include <system_error>

#include "platform/vcl/core/mainthread.h"

namespace indy::detail {
namespace {
constexpr auto kStopPoll = std::chrono::milliseconds(250);
}  // namespace

void ConnectionThreads::Serve(std::shared_ptr<TcpConnection> conn) {
  std::unique_lock<std::mutex> lock(mu_);
  ConnRef c = open_.insert(open_.end(), std::move(conn));
  if (idle_ > 0 && !stopping_) {
    --idle_;
    queue_.push_back(c);
    lock.unlock();
    handedOver_.notify_one();
    return;
  }
  // Made under the lock, so the handle is stored before the thread can end; the new thread
  // needs the lock only then. New threads are rare once some wait for connections.
  ThreadRef t = threads_.emplace(threads_.end());
  try {
    *t = std::thread([self = shared_from_this(), t, c] { self->Run(t, c); });
  } catch (const std::system_error&) {
    threads_.erase(t);
    open_.erase(c);  // the connection closes as the last owner goes
  }
}

void ConnectionThreads::Run(ThreadRef self, ConnRef first) {
  ConnRef c = first;
  std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
  do {
    Execute(**c);
    lock.lock();
    open_.erase(c);
  } while (NextConnection(lock, c));
  std::thread previous = std::move(lastEnded_);
  lastEnded_ = std::move(*self);
  threads_.erase(self);
  lock.unlock();
  threadEnded_.notify_all();
  if (previous.joinable()) previous.join();
}

namespace {

// The steps a handler posts wake the main loop once its reply is out (Disconnect), before a
// send that has to wait for the client or sends a file, or at the end of the connection.
class HeldWake {
 public:
  HeldWake() { vcl::HoldMainThreadWake(); }
  ~HeldWake() { vcl::ReleaseMainThreadWake(); }
  HeldWake(const HeldWake&) = delete;
  HeldWake& operator=(const HeldWake&) = delete;
};

}  // namespace

void ConnectionThreads::Execute(TcpConnection& conn) {
  const HeldWake wake;
  // One connection must never take the process down.
  try {
    TIdPeerThread peer{conn};
    if (handler_) handler_(peer);
  } catch (...) {
    conn.EndAfterError();
    return;
  }
  conn.Disconnect();
}

bool ConnectionThreads::NextConnection(std::unique_lock<std::mutex>& lock, ConnRef& next) {
  if (stopping_ || idle_ >= limits_.maxIdle) return false;
  ++idle_;
  handedOver_.wait_for(lock, limits_.idleEnd, [this] { return !queue_.empty() || stopping_; });
  // A queued connection is meant for one of the waiting threads, whichever takes it; one
  // that finds none left is counted in idle_ and takes that count with it.
  if (!queue_.empty()) {
    next = queue_.front();
    queue_.pop_front();
    lock.unlock();
    return true;
  }
  --idle_;
  return false;
}

bool ConnectionThreads::Stop(std::optional<std::chrono::milliseconds> limit) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  for (auto& conn : open_) conn->Abort();  // queued ones too: their handler sees the cut
  handedOver_.notify_all();
  while (!threads_.empty()) {
    if (limit && std::chrono::steady_clock::now() - start >= *limit) return false;
    threadEnded_.wait_for(lock, kStopPoll);
  }
  // Joining the last ended thread joins them all: each joined the one before it.
  std::thread last = std::move(lastEnded_);
  lock.unlock();
  if (last.joinable()) last.join();
  return true;
}

std::size_t ConnectionThreads::ThreadCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_.size();
}

std::size_t ConnectionThreads::IdleCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_ + queue_.size();
}

}  // namespace indy::detail
