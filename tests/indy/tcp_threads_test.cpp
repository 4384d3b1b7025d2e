// Connection threads: a thread whose connection ended waits for the next one, yet every
// connection still runs on a thread of its own at once, and waiting threads end in time.
#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/indy/indy_tcp_threads.h"
#include "tests/indy/tcp_fixture.h"

namespace indytest {
namespace {

using indy::detail::ConnectionThreads;
using indy::detail::ThreadLimits;
using nettest::TcpClient;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kNeverIdleEnd = std::chrono::hours(1);

// Polls a condition, bounded, so that no test waits forever.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Handlers that answer only once `target` of them have read their line, so a test can hold
// a number of connections open at the same time.
class Meeting {
 public:
  void Expect(int more) {
    std::lock_guard<std::mutex> lock(mu_);
    target_ += more;
  }
  void Handle(indy::TIdPeerThread& t) {
    std::string line = t.Connection.ReadLn();
    std::unique_lock<std::mutex> lock(mu_);
    ++arrived_;
    threads_.insert(std::this_thread::get_id());
    cv_.notify_all();
    bool all = cv_.wait_for(lock, 5s, [&] { return arrived_ >= target_; });
    lock.unlock();
    t.Connection.WriteLn(all ? line : "ALONE");
  }
  std::size_t DistinctThreads() {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int target_ = 0;
  int arrived_ = 0;
  std::set<std::thread::id> threads_;
};

class ConnectionThreadsTest : public ::testing::Test {
 protected:
  void Make(ThreadLimits limits, ConnectionThreads::Handler handler) {
    threads = std::make_shared<ConnectionThreads>(std::move(handler), limits);
  }
  void TearDown() override {
    if (threads) {
      EXPECT_TRUE(threads->Stop(5000ms)) << "connection threads did not end";
    }
  }

  // Connects a client and hands the accepted end over, as the accept thread does.
  std::unique_ptr<TcpClient> Connect() {
    auto client = std::make_unique<TcpClient>(acceptor.local_endpoint().port());
    asio::ip::tcp::socket socket(io);
    asio::ip::tcp::endpoint peer;
    acceptor.accept(socket, peer);
    threads->Serve(std::make_shared<indy::detail::TcpConnection>(std::move(socket), peer));
    return client;
  }

  // `n` connections at the same time, each sending its own line; true when each got it back.
  bool MeetAtOnce(Meeting& meeting, int n) {
    meeting.Expect(n);
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < n; ++i) {
      clients.push_back(Connect());
      clients.back()->Send("C" + std::to_string(i) + "\n");
    }
    bool all = true;
    for (int i = 0; i < n; ++i)
      all = clients[i]->ReadAll().bytes == "C" + std::to_string(i) + "\r\n" && all;
    return all;
  }

  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  Record record;
  Meeting meeting;
  std::shared_ptr<ConnectionThreads> threads;  // after what its handlers use
};

// However the previous connection ended, its thread serves the next one.
struct ReuseCase {
  const char* name;
  const char* firstSend;
  bool reset;              // the client resets instead of reading
  std::string firstReply;  // what the client reads otherwise
};

class ReuseTest : public ConnectionThreadsTest, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(ReuseTest, TheThreadOfAnEndedConnectionServesTheNext) {
  Make({8, kNeverIdleEnd}, [this](indy::TIdPeerThread& t) {
    std::ostringstream id;
    id << std::this_thread::get_id();
    record.Add(id.str());
    std::string line = t.Connection.ReadLn();
    if (line == "THROW") throw indy::EIdException("handler failed");
    t.Connection.WriteLn("OK");
  });
  {
    auto first = Connect();
    first->Send(GetParam().firstSend);
    if (GetParam().reset)
      first->Reset();
    else
      EXPECT_EQ(first->ReadAll().bytes, GetParam().firstReply);
  }
  ASSERT_TRUE(Eventually([&] { return threads->IdleCount() == 1; }));
  auto second = Connect();
  second->Send("AGAIN\n");
  EXPECT_EQ(second->ReadAll().bytes, "OK\r\n");
  auto ids = record.WaitFor(2);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(threads->ThreadCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ends, ReuseTest,
                         ::testing::Values(ReuseCase{"reply", "HELLO\n", false, "OK\r\n"},
                                           ReuseCase{"handler_raised", "THROW\n", false, ""},
                                           ReuseCase{"client_reset_before_a_line", "HEL", true,
                                                     ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Waiting threads take the connections they can; the others get new threads at once.
class ConcurrentTest : public ConnectionThreadsTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConcurrentTest, EveryConnectionRunsAtOnceWhateverIsWaiting) {
  const int waiting = GetParam();
  constexpr int kAtOnce = 4;
  Make({8, kNeverIdleEnd}, [this](indy::TIdPeerThread& t) { meeting.Handle(t); });
  if (waiting > 0) {
    ASSERT_TRUE(MeetAtOnce(meeting, waiting));
    ASSERT_TRUE(Eventually([&] { return threads->IdleCount() == std::size_t(waiting); }));
  }
  EXPECT_TRUE(MeetAtOnce(meeting, kAtOnce)) << "a connection waited for another one";
  EXPECT_EQ(threads->ThreadCount(), std::size_t(std::max(waiting, kAtOnce)))
      << "threads were started while others waited";
  EXPECT_EQ(meeting.DistinctThreads(), std::size_t(std::max(waiting, kAtOnce)));
}

INSTANTIATE_TEST_SUITE_P(Waiting, ConcurrentTest, ::testing::Values(0, 2, 4, 6),
                         [](const auto& info) { return std::to_string(info.param); });

TEST_F(ConnectionThreadsTest, NoMoreThreadsWaitThanTheLimit) {
  Make({2, kNeverIdleEnd}, [this](indy::TIdPeerThread& t) { meeting.Handle(t); });
  ASSERT_TRUE(MeetAtOnce(meeting, 5));
  EXPECT_TRUE(Eventually([&] { return threads->ThreadCount() == 2; }))
      << threads->ThreadCount() << " threads left";
  EXPECT_EQ(threads->IdleCount(), 2u);
}

TEST_F(ConnectionThreadsTest, AWaitingThreadEndsAfterItsTimeAndANewOneServes) {
  Make({8, 50ms}, [](indy::TIdPeerThread& t) { t.Connection.WriteLn("OK"); });
  EXPECT_EQ(Connect()->ReadAll().bytes, "OK\r\n");
  EXPECT_TRUE(Eventually([&] { return threads->ThreadCount() == 0; }));
  EXPECT_EQ(Connect()->ReadAll().bytes, "OK\r\n");
}

TEST_F(ConnectionThreadsTest, StopEndsWaitingThreadsAtOnce) {
  Make({8, kNeverIdleEnd}, [this](indy::TIdPeerThread& t) { meeting.Handle(t); });
  ASSERT_TRUE(MeetAtOnce(meeting, 3));
  ASSERT_TRUE(Eventually([&] { return threads->IdleCount() == 3; }));
  EXPECT_TRUE(threads->Stop(1000ms)) << "waiting threads were not told to end";
  EXPECT_EQ(threads->ThreadCount(), 0u);
}

}  // namespace
}  // namespace indytest
