// Switching the TCP command server on and off, and what the switch-off does to connections.
#include <atomic>
#include <thread>

#include "platform/vcl/core/mainthread.h"
#include "tests/indy/tcp_fixture.h"
#include "tests/support/core_qt.h"

namespace indytest {
namespace {

using nettest::CanConnect;
using nettest::PortHolder;
using nettest::TcpClient;

TEST_F(TcpServerTest, FollowsActiveOnAndOffOnTheSamePort) {
  Start([](indy::TIdPeerThread& t) { t.Connection.WriteLn("OK"); });
  EXPECT_TRUE(server->Active());
  {
    TcpClient client(port);  // leaves a closed connection behind on the port
    EXPECT_EQ(client.ReadAll().bytes, "OK\r\n");
  }
  server->SetActive(false);
  EXPECT_FALSE(server->Active());
  EXPECT_FALSE(CanConnect(port));

  // Switching on again at once must not trip over the connections of the first run.
  server->DefaultPort = port;
  server->SetActive(true);
  EXPECT_TRUE(server->Active());
  TcpClient again(port);
  EXPECT_EQ(again.ReadAll().bytes, "OK\r\n");
}

TEST_F(TcpServerTest, RepeatedSwitchesAreHarmless) {
  Start([](indy::TIdPeerThread&) {});
  server->SetActive(true);
  EXPECT_EQ(server->BoundPort(), port);
  server->SetActive(false);
  server->SetActive(false);
  EXPECT_FALSE(server->Active());
}

TEST(TcpServerPort, TakenPortRaisesAndStaysOff) {
  std::uint16_t port = nettest::FreeTcpPort();
  PortHolder holder(PortHolder::Tcp, port);
  ASSERT_TRUE(holder.ok());
  indy::TIdTCPServer server;
  server.DefaultPort = port;  // on 0.0.0.0, as the program binds
  EXPECT_THROW(server.SetActive(true), indy::EIdSocketError);
  EXPECT_FALSE(server.Active());
}

TEST(TcpServerPort, BadBindAddressRaises) {
  indy::TIdTCPServer server;
  server.BindAddress = "not an address";
  EXPECT_THROW(server.SetActive(true), indy::EIdSocketError);
  EXPECT_FALSE(server.Active());
}

TEST_F(TcpServerTest, SwitchOffEndsAWaitingRead) {
  Start([this](indy::TIdPeerThread& t) {
    record.Add("waiting");
    try {
      t.Connection.ReadLn();
      record.Add("read a line");
    } catch (const indy::EIdException&) {
      record.Add("ended");
    }
  });
  TcpClient client(port);
  client.Send("GETP");  // part of a line, never finished
  record.WaitFor(1);
  server->SetActive(false);
  EXPECT_EQ(record.WaitFor(2), (std::vector<std::string>{"waiting", "ended"}));
  EXPECT_EQ(client.ReadAll().bytes, "");
}

TEST_F(TcpServerTest, SwitchOffCutsATransferAndTheClientSeesIt) {
  const std::size_t total = 64u << 20;  // far more than the socket buffers hold
  Start([&](indy::TIdPeerThread& t) {
    std::string data(total, 'x');
    try {
      record.Add("sending");
      t.Connection.WriteLn(data);  // blocks: the client does not read
      record.Add("all sent");
    } catch (const indy::EIdException&) {
      record.Add("cut");
    }
  });
  TcpClient client(port);
  record.WaitFor(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the buffers fill
  server->SetActive(false);
  EXPECT_FALSE(server->Active());
  EXPECT_EQ(record.WaitFor(2).at(1), "cut");
  auto got = client.ReadAll(std::chrono::milliseconds(10000));
  EXPECT_LT(got.bytes.size(), total);
  EXPECT_TRUE(got.reset) << "a cut transfer must not end like a complete one";
}

TEST_F(TcpServerTest, SwitchOffFailsWhileAHandlerDoesNotEnd) {
  Start([&](indy::TIdPeerThread&) {
    record.Add("busy");
    gate.Wait();  // not in a connection operation: the disconnect cannot end it
    record.Add("done");
  });
  server->TerminateWaitTime = 300;
  TcpClient client(port);
  record.WaitFor(1);
  EXPECT_THROW(server->SetActive(false), indy::EIdException);
  EXPECT_TRUE(server->Active());
  EXPECT_FALSE(CanConnect(port)) << "the listener is closed all the same";

  gate.Open();
  record.WaitFor(2);
  server->SetActive(false);
  EXPECT_FALSE(server->Active());
}

TEST_F(TcpServerTest, ReleaseWaitsForConnectionThreads) {
  Start([&](indy::TIdPeerThread&) {
    record.Add("busy");
    gate.Wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    record.Add("done");
  });
  TcpClient client(port);
  record.WaitFor(1);
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate.Open();
  });
  server.reset();
  EXPECT_EQ(record.WaitFor(2, 0).size(), 2u) << "released before its handler ended";
  opener.join();
}

// The steps a handler posts for the main thread wake its loop once the reply is out, also when
// the handler raises or never closes the connection itself.
class TcpHandlerSteps : public testsupport::QtApplicationTest {};

TEST_F(TcpHandlerSteps, RunOnTheMainThreadHoweverTheHandlerEnds) {
  const struct {
    const char* name;
    void (*end)(indy::TIdTCPConnection&);
  } cases[] = {
      {"disconnects", [](indy::TIdTCPConnection& c) { c.Disconnect(); }},
      {"returns", [](indy::TIdTCPConnection&) {}},
      {"raises", [](indy::TIdTCPConnection&) { throw indy::EIdException("gone"); }},
  };
  for (const auto& c : cases) {
    std::atomic<bool> ran{false};
    indy::TIdTCPServer server;
    server.BindAddress = "127.0.0.1";
    server.OnExecute = [&](indy::TIdPeerThread& t) {
      t.Connection.WriteLn("OK");
      vcl::QueueToMainThread([&] { ran = vcl::IsMainThread(); });
      c.end(t.Connection);
    };
    server.SetActive(true);
    TcpClient client(server.BoundPort());
    EXPECT_EQ(client.ReadAll().bytes, "OK\r\n") << c.name;
    EXPECT_TRUE(testsupport::PumpUntil([&] { return ran.load(); })) << c.name;
    server.SetActive(false);
  }
}

TEST_F(TcpHandlerSteps, RunWhileAReplyWaitsForASlowClient) {
  std::atomic<bool> ran{false};
  indy::TIdTCPServer server;
  server.BindAddress = "127.0.0.1";
  server.OnExecute = [&](indy::TIdPeerThread& t) {
    vcl::QueueToMainThread([&] { ran = true; });
    t.Connection.WriteLn(std::string(32u << 20, 'x'));  // more than the loopback buffers hold
  };
  server.SetActive(true);
  TcpClient client(server.BoundPort());  // reads nothing until the step has run
  EXPECT_TRUE(testsupport::PumpUntil([&] { return ran.load(); }));
  client.Reset();
  server.SetActive(false);
}

}  // namespace
}  // namespace indytest
