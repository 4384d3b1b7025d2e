// The network service thread: following ServerRunning, bind failures, release, shut-down.
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/network/net_fixture.h"

namespace nettest {
namespace {

using std::chrono::milliseconds;

// Each pause of the follow loop, as the body asks for it. A held pause lasts until the test
// lets it end (bounded), so passes are counted, not timed; otherwise the body's own pause runs.
struct PassGate {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<unsigned> pauses;                              // milliseconds, one per pass
  std::vector<std::chrono::steady_clock::time_point> ended;  // when each pause ended
  std::size_t allowed = 0;                                   // held pauses that may end
  bool hold = true;
};

class PacedNet : public ProbedNet {
 public:
  static PacedNet* Start(netth::NetPorts ports, std::shared_ptr<NetProbe> probe,
                         std::shared_ptr<PassGate> gate) {
    auto* t = new PacedNet(std::move(ports), std::move(probe), std::move(gate));
    t->FreeOnTerminate = true;
    t->Resume();
    return t;
  }

 protected:
  PacedNet(netth::NetPorts ports, std::shared_ptr<NetProbe> probe, std::shared_ptr<PassGate> gate)
      : ProbedNet(std::move(ports), std::move(probe)), gate_(std::move(gate)) {}
  void PassPause(unsigned milliseconds) override {
    std::unique_lock<std::mutex> lock(gate_->mu);
    gate_->pauses.push_back(milliseconds);
    const std::size_t pass = gate_->pauses.size();
    gate_->changed.notify_all();
    if (gate_->hold) {
      gate_->changed.wait_for(lock, std::chrono::seconds(10),
                              [&] { return gate_->allowed >= pass; });
    } else {
      lock.unlock();
      net::PassPause(milliseconds);
      lock.lock();
    }
    gate_->ended.push_back(std::chrono::steady_clock::now());
    gate_->changed.notify_all();
  }

 private:
  std::shared_ptr<PassGate> gate_;
};

class NetThreadTest : public NetTest {
 protected:
  bool TcpOpen() const { return CanConnect(ports.Command); }
  bool UdpOpen() const { return UdpListening(ports.Discovery); }
  bool BothOpen() const { return TcpOpen() && UdpOpen(); }
  bool BothClosed() const { return !TcpOpen() && !UdpOpen(); }

  void StartPaced() {
    thread = PacedNet::Start(ports, probe, gate);
    started = true;
  }
  // Waits (bounded) until the body is in its n-th pause, or has ended that many.
  bool InPause(std::size_t n) {
    std::unique_lock<std::mutex> lock(gate->mu);
    return gate->changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return gate->pauses.size() >= n; });
  }
  // Lets the held pauses up to the n-th end.
  void EndPauses(std::size_t n) {
    std::lock_guard<std::mutex> lock(gate->mu);
    gate->allowed = n;
    gate->changed.notify_all();
  }
  std::vector<unsigned> Pauses() {
    std::lock_guard<std::mutex> lock(gate->mu);
    return gate->pauses;
  }

  // Lets a STARTSCAN's connection thread wait for the scan-job lock and
  // switches the server off; the lock is held until `whileHeld` returns.
  template <typename F>
  void SwitchOffWithAThreadOnTheLock(TcpClient& client, F whileHeld) {
    std::unique_lock<std::mutex> held(scanserver::ScanJobLock);
    client.Send("STARTSCAN;300;0|0|1|1;c\n");
    std::this_thread::sleep_for(milliseconds(100));  // the handler waits for the lock
    scanserver::ServerRunning = false;
    whileHeld();
  }

  std::shared_ptr<PassGate> gate = std::make_shared<PassGate>();
};

// Pass by pass: the listeners change only on the first pass after the flag changed, each pass
// ends with a pause of 100 ms, and the request to end is seen after the pause, with no pass
// after it.
TEST_F(NetThreadTest, EachPassFollowsTheFlagThenPausesOneHundredMilliseconds) {
  StartPaced();
  ASSERT_TRUE(InPause(1));
  EXPECT_TRUE(BothClosed());
  scanserver::ServerRunning = true;
  EXPECT_TRUE(BothClosed()) << "switched during a pause";
  EndPauses(1);
  ASSERT_TRUE(InPause(2));
  EXPECT_TRUE(BothOpen()) << "the pass after the change switches both on";
  scanserver::ServerRunning = false;
  EndPauses(2);
  ASSERT_TRUE(InPause(3));
  EXPECT_TRUE(BothClosed());
  thread->Terminate();  // while the body pauses: it ends after this pause
  thread = nullptr;
  EndPauses(3);
  ASSERT_TRUE(
      testsupport::PumpUntil([&] { return probe->released.load(); }, std::chrono::seconds(10)));
  EXPECT_EQ(Pauses(), (std::vector<unsigned>{100, 100, 100}));
}

// The pause itself is a real one of 100 ms: five passes take at least 500 ms, and far less
// than a second each.
TEST_F(NetThreadTest, ThePauseBetweenPassesLastsOneHundredMilliseconds) {
  gate->hold = false;
  StartPaced();
  ASSERT_TRUE(InPause(7));
  {
    std::lock_guard<std::mutex> lock(gate->mu);
    ASSERT_GE(gate->ended.size(), 6u);
    const auto fivePasses = gate->ended[5] - gate->ended[0];
    EXPECT_GE(fivePasses, milliseconds(500));
    EXPECT_LT(fivePasses, milliseconds(2500));
  }
  EXPECT_TRUE(EndNet());
}

TEST_F(NetThreadTest, ListenersFollowTheFlag) {
  StartNet();
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_TRUE(BothClosed()) << "open before the flag was set";

  scanserver::ServerRunning = true;
  EXPECT_TRUE(WaitFor([&] { return BothOpen(); }, milliseconds(2000)));
  scanserver::ServerRunning = false;
  EXPECT_TRUE(WaitFor([&] { return BothClosed(); }, milliseconds(2000)));
  scanserver::ServerRunning = true;
  EXPECT_TRUE(WaitFor([&] { return BothOpen(); }, milliseconds(2000)));

  // Asked to end with both listeners on: both close and the object goes.
  EXPECT_TRUE(EndNet());
  EXPECT_TRUE(probe->bodyEnded);
  EXPECT_TRUE(BothClosed());
}

TEST_F(NetThreadTest, FlagAlreadySetOpensBothOnTheFirstPass) {
  scanserver::ServerRunning = true;
  StartNet();
  EXPECT_TRUE(WaitFor([&] { return BothOpen(); }, milliseconds(1000)));
}

TEST_F(NetThreadTest, FlagSetAndClearedWithinAPassSwitchesNothing) {
  StartNet();
  std::this_thread::sleep_for(milliseconds(150));
  scanserver::ServerRunning = true;
  scanserver::ServerRunning = false;
  // A listener switched on would stay open for a whole pass; sampling far more often sees it.
  bool everOpen = false;
  auto end = std::chrono::steady_clock::now() + milliseconds(400);
  while (std::chrono::steady_clock::now() < end) everOpen = everOpen || TcpOpen();
  EXPECT_FALSE(everOpen);
  EXPECT_FALSE(probe->bodyEnded);
}

TEST_F(NetThreadTest, TakenTcpPortEndsTheBodyWithNothingOpen) {
  PortHolder holder(PortHolder::Tcp, ports.Command);
  ASSERT_TRUE(holder.ok());
  StartNet();
  scanserver::ServerRunning = true;
  ASSERT_TRUE(WaitFor([&] { return probe->bodyEnded.load(); }, milliseconds(2000)));
  EXPECT_FALSE(UdpOpen());

  // The body has ended early: the object waits for the request to end.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(probe->released);
  scanserver::ServerRunning = false;
  scanserver::ServerRunning = true;
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_FALSE(UdpOpen()) << "the service stays down";
  thread->Terminate();
  thread = nullptr;
  EXPECT_TRUE(probe->released) << "released by the request itself";
}

TEST_F(NetThreadTest, TakenUdpPortClosesTheOpenedTcpListener) {
  PortHolder holder(PortHolder::Udp, ports.Discovery);
  ASSERT_TRUE(holder.ok());
  StartNet();
  scanserver::ServerRunning = true;
  ASSERT_TRUE(WaitFor([&] { return probe->bodyEnded.load(); }, milliseconds(2000)));
  EXPECT_FALSE(TcpOpen());
  EXPECT_FALSE(probe->released);
  EXPECT_TRUE(EndNet());
}

TEST_F(NetThreadTest, StopCutsATransferUnderWayAndItsThreadEnds) {
  const std::string path = ::testing::TempDir() + "quorvix_net_cut.jpg";
  const std::size_t size = 64u << 20;  // far more than the socket buffers hold
  {
    std::ofstream f(path, std::ios::binary);
    std::string block(1 << 20, '\x42');
    for (std::size_t i = 0; i < size / block.size(); ++i) f.write(block.data(), block.size());
  }
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::ImageFilePath = path;
    scanserver::ScannerBusy = true;
  }
  scanserver::ServerRunning = true;
  StartNet();
  ASSERT_TRUE(WaitFor([&] { return TcpOpen(); }, milliseconds(2000)));

  TcpClient client(ports.Command);
  client.Send("STARTTRANS\n");
  ASSERT_TRUE(client.Readable(milliseconds(5000))) << "the transfer did not begin";
  std::this_thread::sleep_for(milliseconds(100));  // the buffers fill; the sender waits

  scanserver::ServerRunning = false;
  EXPECT_TRUE(WaitFor([&] { return !TcpOpen(); }, milliseconds(7000)));
  auto got = client.ReadAll(milliseconds(10000));
  EXPECT_TRUE(got.reset) << "a cut transfer must not look complete";
  EXPECT_LT(got.bytes.size(), size);
  EXPECT_FALSE(probe->bodyEnded) << "the switch-off succeeded; the service goes on";

  vcl::RunQueuedSteps();
  for (const auto& m : log.Messages())
    EXPECT_EQ(m.find("Image transfer is complete"), std::string::npos);
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    EXPECT_TRUE(scanserver::ScannerBusy);
  }
  EXPECT_TRUE(EndNet());
  std::remove(path.c_str());
}

// A connection thread stuck outside any connection operation (here: on the scan-job lock)
// outlives the 5000 ms wait of the switch-off: the body ends, the UDP listener closes at
// once, and the TCP server is released only when that thread has ended.
TEST_F(NetThreadTest, SwitchOffThatFailsItsWaitEndsTheBody) {
  scanserver::ServerRunning = true;
  StartNet();
  ASSERT_TRUE(WaitFor([&] { return BothOpen(); }, milliseconds(2000)));
  TcpClient client(ports.Command);
  SwitchOffWithAThreadOnTheLock(client, [&] {
    const auto cleared = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([&] { return !UdpOpen(); }, milliseconds(8000)));
    const auto waited = std::chrono::steady_clock::now() - cleared;
    EXPECT_GE(waited, milliseconds(5000)) << "the switch-off gave up before its 5000 ms";
    EXPECT_LT(waited, milliseconds(7000));
    EXPECT_FALSE(TcpOpen());
    EXPECT_FALSE(probe->bodyEnded) << "released before its connection thread ended";
  });
  EXPECT_TRUE(WaitFor([&] { return probe->bodyEnded.load(); }, milliseconds(2000)));
  EXPECT_FALSE(probe->released);
  scanserver::ServerRunning = true;
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_FALSE(TcpOpen()) << "the service stays down";
  EXPECT_TRUE(EndNet());
}

// A connection thread that ends well within the 5000 ms after the cut lets the switch-off
// succeed: the service goes on and opens again with the flag.
TEST_F(NetThreadTest, AConnectionThreadEndingWithinTheWaitLetsTheSwitchOffSucceed) {
  scanserver::ServerRunning = true;
  StartNet();
  ASSERT_TRUE(WaitFor([&] { return BothOpen(); }, milliseconds(2000)));
  TcpClient client(ports.Command);
  SwitchOffWithAThreadOnTheLock(client, [] { std::this_thread::sleep_for(milliseconds(1500)); });
  EXPECT_TRUE(WaitFor([&] { return BothClosed(); }, milliseconds(5000)));
  EXPECT_FALSE(probe->bodyEnded) << "the switch-off did not wait for the connection thread";
  scanserver::ServerRunning = true;
  EXPECT_TRUE(WaitFor([&] { return BothOpen(); }, milliseconds(2000)));
  EXPECT_TRUE(EndNet());
}

TEST(NetCreate, MakesARunningServiceThatEndsWhenAsked) {
  testsupport::EnsureQtApplication();
  testsupport::ScopedScanState state;
  netth::NetPorts ports;
  ports.Command = FreeTcpPort();
  ports.Discovery = FreeUdpPort();
  ports.BindAddress = "127.0.0.1";
  netth::net* t = netth::net::Create(ports);
  ASSERT_NE(t, nullptr);
  scanserver::ServerRunning = true;
  EXPECT_TRUE(WaitFor([&] { return CanConnect(ports.Command); }, milliseconds(2000)));
  t->Terminate();  // the object is not touched after this
  EXPECT_TRUE(WaitFor([&] { return !CanConnect(ports.Command) && !UdpListening(ports.Discovery); },
                      milliseconds(3000)));
  scanserver::ServerRunning = false;
}

}  // namespace
}  // namespace nettest
