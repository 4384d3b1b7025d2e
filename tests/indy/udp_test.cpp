// The UDP server's hand-over to the main thread, and the UDP client.
#include <atomic>
#include <thread>

#include "platform/indy/indy.h"
#include "platform/vcl/core/mainthread.h"
#include "tests/support/core_qt.h"
#include "tests/support/net_sockets.h"

namespace indytest {
namespace {

using nettest::PortHolder;
using nettest::UdpPeer;
using testsupport::PumpFor;
using testsupport::PumpUntil;

// Exercises the UDP server and client over real loopback sockets. The fixture starts a server
// whose read handler adds one record per datagram; the handler runs on the main thread, so a test
// sends from a peer socket and then has to pump the main loop until the records it expects are
// there. Tests that sleep instead of pumping keep a hand-over queued, and use that to look at
// switching off, destruction and an ended loop. A hook called ahead of the recording lets a test
// throw or stall inside the handler. The client tests need no pumping.
struct Seen {
  std::string bytes;
  std::string peerIP;
  std::uint16_t peerPort = 0;
  bool onMainThread = false;
};

// The buffer is sized from Size() and then cut to the count Read returns, so a short read leaves
// no trailing zero bytes and an empty datagram gives an empty string.
std::string ReadAllOf(vcl::TStream& s) {
  std::string out(static_cast<std::size_t>(s.Size()), '\0');
  out.resize(s.Read(out.data(), out.size()));
  return out;
}

class UdpServerTest : public testsupport::QtApplicationTest {
 protected:
  // The loop is reset before the server exists, so its state from an earlier test cannot affect
  // this server's steps. DefaultPort is left alone; the port is therefore read back, and only
  // after SetActive has bound the socket.
  void SetUp() override {
    QtApplicationTest::SetUp();
    vcl::ResetMainLoopForTest();
    server = std::make_unique<indy::TIdUDPServer>();
    server->BindAddress = "127.0.0.1";
    server->OnUDPRead = [this](indy::TIdUDPServer& sender, vcl::TStream& data,
                               indy::TIdSocketHandle& binding) {
      EXPECT_EQ(&sender, server.get());
      // Runs before the record is added: if the hook throws, nothing is recorded for this
      // datagram, and once a record is visible the hook has finished.
      if (beforeHandler) beforeHandler();
      seen.push_back({ReadAllOf(data), binding.PeerIP, binding.PeerPort, vcl::IsMainThread()});
    };
    server->SetActive(true);
    port = server->BoundPort();
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    // The server goes before the left-over steps run: beforeHandler may refer to locals of a test
    // body that has already returned, and a live server would still call it.
    server.reset();
    vcl::RunQueuedSteps();  // steps left over from the test find the server gone
    vcl::ResetMainLoopForTest();
  }

  std::vector<Seen> seen;  // main thread only
  std::function<void()> beforeHandler;
  std::unique_ptr<indy::TIdUDPServer> server;
  std::uint16_t port = 0;
};

TEST_F(UdpServerTest, HandsDatagramsToTheMainThreadInOrder) {
  UdpPeer peer;
  // All twenty are sent before the first pump, so they pile up and the numbered payloads check
  // order as well as arrival.
  for (int i = 0; i < 20; ++i) peer.SendTo(port, "D" + std::to_string(i));
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 20; }));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(seen[i].bytes, "D" + std::to_string(i));
    EXPECT_EQ(seen[i].peerIP, "127.0.0.1");
    EXPECT_EQ(seen[i].peerPort, peer.port());
    EXPECT_TRUE(seen[i].onMainThread);
  }
}

struct SizeCase {
  std::size_t size;
  bool delivered;
};

class UdpSizeTest : public UdpServerTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(UdpSizeTest, DatagramsLongerThanTheBufferAreDropped) {
  std::string payload(GetParam().size, '\x5a');
  UdpPeer peer;
  peer.SendTo(port, payload);
  peer.SendTo(port, "END");  // shows the listener went on
  // Waits for END rather than for a count. Datagrams are handled in order, so once END is recorded
  // the payload has either been recorded before it or been dropped, and a size of 1 does not just
  // mean "not yet".
  ASSERT_TRUE(PumpUntil([&] { return !seen.empty() && seen.back().bytes == "END"; }));
  if (GetParam().delivered) {
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].bytes, payload);
  } else {
    EXPECT_EQ(seen.size(), 1u);
  }
}

// 8192 and 8193 lie on either side of the limit; 0 shows that an empty datagram is still handed
// over. The size is also the test's name, so each value may appear only once.
INSTANTIATE_TEST_SUITE_P(Sizes, UdpSizeTest,
                         ::testing::Values(SizeCase{0, true}, SizeCase{1, true},
                                           SizeCase{8192, true}, SizeCase{8193, false},
                                           SizeCase{20000, false}),
                         [](const auto& info) { return std::to_string(info.param.size); });

TEST_F(UdpServerTest, FailedHandlerDropsOnlyItsDatagram) {
  // On ONE the list is empty: the hook adds its own marker and throws, so the handler's record is
  // skipped. The marker makes the list non-empty, so TWO passes through, giving "failed", "TWO".
  beforeHandler = [this] {
    if (seen.empty()) {
      seen.push_back({"failed", "", 0, true});
      throw std::runtime_error("handler failed");
    }
  };
  UdpPeer peer;
  peer.SendTo(port, "ONE");
  peer.SendTo(port, "TWO");
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1].bytes, "TWO");
}

TEST_F(UdpServerTest, SwitchOffDoesNotWaitForAQueuedHandOver) {
  UdpPeer peer;
  peer.SendTo(port, "QUEUED");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // received and queued
  server->SetActive(false);  // on the main thread, which cannot run the step meanwhile
  EXPECT_FALSE(server->Active());
  // The port is already free here although the datagram has not been handled yet: closing the
  // socket does not depend on the queue.
  EXPECT_TRUE(nettest::UdpPortFree(port));
  // The datagram was handed over before the stop: it is still handled.
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0].bytes, "QUEUED");
}

TEST_F(UdpServerTest, QueuedHandOverOutlivingTheServerDoesNothing) {
  UdpPeer peer;
  peer.SendTo(port, "QUEUED");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server.reset();
  // A fixed time, since there is no event to wait for when the expected result is that nothing
  // happens.
  PumpFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(seen.empty());
}

TEST_F(UdpServerTest, SwitchOffWaitsForARunningHandler) {
  std::atomic<bool> started{false}, finished{false}, offAfterFinish{false};
  beforeHandler = [&] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    finished = true;
  };
  // Switching off has to come from a second thread, because the main thread is busy running the
  // handler. Waiting for started makes the call fall into the handler's 200 ms sleep; without a
  // wait inside SetActive, finished would still read false on the next line.
  std::thread switcher([&] {
    nettest::WaitFor([&] { return started.load(); });
    server->SetActive(false);
    offAfterFinish = finished.load();
  });
  UdpPeer peer;
  peer.SendTo(port, "X");
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1; }));
  switcher.join();
  EXPECT_TRUE(offAfterFinish);
}

TEST_F(UdpServerTest, EndedMainLoopReleasesTheListener) {
  vcl::MainLoopEnded();
  UdpPeer peer;
  // Two datagrams, so the listener has to get past one dropped step to reach the next.
  peer.SendTo(port, "LOST1");
  peer.SendTo(port, "LOST2");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  vcl::ResetMainLoopForTest();
  peer.SendTo(port, "LATER");
  // The listener was not left waiting for steps the ended loop dropped.
  ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen.back().bytes, "LATER");
}

TEST_F(UdpServerTest, SwitchesOffAndOnAgain) {
  server->SetActive(false);
  EXPECT_TRUE(nettest::UdpPortFree(port));
  // Ties the second bind to the port of the first, which the test goes on sending to.
  server->DefaultPort = port;
  server->SetActive(true);
  UdpPeer peer;
  peer.SendTo(port, "AGAIN");
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1; }));
}

TEST(UdpServerPort, TakenPortRaisesAndStaysOff) {
  std::uint16_t port = nettest::FreeUdpPort();
  PortHolder holder(PortHolder::Udp, port);
  ASSERT_TRUE(holder.ok());
  indy::TIdUDPServer server;
  server.DefaultPort = port;
  EXPECT_THROW(server.SetActive(true), indy::EIdSocketError);
  EXPECT_FALSE(server.Active());
}

TEST(UdpClient, SendsOneDatagramToHostAtPort) {
  UdpPeer receiver;
  indy::TIdUDPClient client;
  client.Host = "127.0.0.1";
  client.Port = receiver.port();
  EXPECT_THROW(client.SendBuffer("x", 1), indy::EIdSocketError) << "not switched on";
  client.SetActive(true);
  // The length is given explicitly: four escaped bytes and four letters make 8. The last escape
  // ends at "t", which is no hex digit.
  const std::string reply("\x99\x10\x70\x60text", 8);
  client.SendBuffer(reply.data(), reply.size());
  auto got = receiver.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, reply);
  EXPECT_NE(got->fromPort, 0);
  client.SetActive(false);
  EXPECT_FALSE(client.Active());
  EXPECT_THROW(client.SendBuffer("x", 1), indy::EIdSocketError);
}

TEST(UdpClient, RefusedSendsRaise) {
  indy::TIdUDPClient client;
  client.Port = nettest::FreeUdpPort();
  client.SetActive(true);
  client.Host = "not an address";
  EXPECT_THROW(client.SendBuffer("x", 1), indy::EIdSocketError);
  // A valid host again, so that the next failure can only come from the length: 70000 is more than
  // the 65535 a UDP length field can hold.
  client.Host = "127.0.0.1";
  std::string tooLong(70000, 'x');
  EXPECT_THROW(client.SendBuffer(tooLong.data(), tooLong.size()), indy::EIdSocketError);
}

}  // namespace
}  // namespace indytest
