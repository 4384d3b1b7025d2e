// Many clients at the same moment: exactly one opens the job.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/protocol/protocol_fixture.h"

namespace prototest {
namespace {

// Races client threads against one loopback server and counts the outcomes, since the order in
// which connections are served isn't fixed. Client threads use Talk, which leaves the queue alone.
// The test thread joins them first and only then runs the queued steps that write the log.
class Concurrency : public ProtocolTest {};

TEST_F(Concurrency, OfSimultaneousStartScansExactlyOneIsAccepted) {
  constexpr int kClients = 32;
  std::vector<std::string> replies(kClients);
  // Threads spin until the flag is set, so early ones can't finish their request before the last
  // one exists.
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      replies[i] = Talk(port_, "STARTSCAN;300;0|0|8.5|11;FF\r\n").received;
    });
  }
  go = true;
  for (auto& c : clients) c.join();
  vcl::RunQueuedSteps();
  int ok = 0, busy = 0;
  for (const std::string& r : replies) {
    // "OK;" and the CR LF make 5 characters, so a size above 5 proves that an id stands between
    // them.
    if (r.rfind("OK;", 0) == 0 && r.size() > 5 && r.substr(r.size() - 2) == "\r\n") ++ok;
    if (r == "BUSY\r\n") ++busy;
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(busy, kClients - 1);
  int started = 0, refused = 0;
  for (const std::string& m : Log()) {
    started += m == "Scan started...127.0.0.1";
    refused += m == "Scan does not start...server is busy...127.0.0.1";
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(refused, kClients - 1);
}

TEST_F(Concurrency, PollsAndParametersAlongsideAScan) {
  {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    scanserver::ServerDescription = "Office";
    scanserver::SourceProductName = "Flatbed A4";
    scanserver::ResolutionList = {"75", "150"};
  }
  SetJob(true, false, false);
  constexpr int kClients = 16;
  std::vector<std::string> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      replies[i] =
          Talk(port_, i % 2 ? "GETPAR\n" : "GETIMAGE;" + std::string(kJobIdText) + "\n").received;
    });
  }
  // Meanwhile the station's side changes the job.
  {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    scanserver::ImageReady = true;
  }
  for (auto& c : clients) c.join();
  vcl::RunQueuedSteps();
  for (int i = 0; i < kClients; ++i) {
    // Odd clients sent GETPAR, whose reply must not vary with the job; each resolution carries its
    // own "#".
    if (i % 2) {
      EXPECT_EQ(replies[i], "OK;Office (Flatbed A4);0;0;75#150#\r\n");
    } else {
      // Whether a poll was served before or after ImageReady was set is open, so both answers
      // count.
      EXPECT_TRUE(replies[i] == "WAIT\r\n" || replies[i] == "TRANS\r\n") << replies[i];
    }
  }
}

}  // namespace
}  // namespace prototest
