// A TCP command server on a free loopback port with a handler the test sets, and a record of
// what the handler saw.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/indy/indy.h"
#include "tests/support/net_sockets.h"

namespace indytest {

// Events written by connection threads, read by the test.
class Record {
 public:
  void Add(std::string event) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(std::move(event));
    }
    cv_.notify_all();
  }
  // Waits (bounded) until n events are there; returns them all.
  std::vector<std::string> WaitFor(std::size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return events_.size() >= n; });
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// A gate a handler waits at until the test opens it (bounded, so no test hangs).
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool Wait(int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class TcpServerTest : public ::testing::Test {
 protected:
  void Start(std::function<void(indy::TIdPeerThread&)> handler) {
    server = std::make_unique<indy::TIdTCPServer>();
    server->BindAddress = "127.0.0.1";
    server->OnExecute = std::move(handler);
    server->SetActive(true);
    port = server->BoundPort();
    ASSERT_NE(port, 0);
  }

  // Declared before the server: connection threads may use them until it is released.
  Record record;
  Gate gate;
  std::unique_ptr<indy::TIdTCPServer> server;
  std::uint16_t port = 0;
};

}  // namespace indytest
