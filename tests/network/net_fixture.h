// The network service thread on free loopback ports, with a probe that shows when its body
// ended and when the object was released.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "network/netth.h"
#include "platform/vcl/core/mainthread.h"
#include "station/core/scanjob.h"
#include "tests/support/core_qt.h"
#include "tests/support/core_state.h"
#include "tests/support/net_handler.h"
#include "tests/support/net_sockets.h"

namespace nettest {

struct NetProbe {
  std::atomic<bool> bodyEnded{false};
  std::atomic<bool> released{false};
};

// The real body; only the probe is added. Started the way net::Create starts it.
class ProbedNet : public netth::net {
 public:
  static ProbedNet* Start(netth::NetPorts ports, std::shared_ptr<NetProbe> probe) {
    auto* t = new ProbedNet(std::move(ports), std::move(probe));
    t->FreeOnTerminate = true;
    t->Resume();
    return t;
  }
  ~ProbedNet() override { probe_->released = true; }

 protected:
  ProbedNet(netth::NetPorts ports, std::shared_ptr<NetProbe> probe)
      : net(std::move(ports)), probe_(std::move(probe)) {}
  void Execute() override {
    net::Execute();
    probe_->bodyEnded = true;
  }

 private:
  std::shared_ptr<NetProbe> probe_;
};

using testsupport::HandlerNet;

class NetTest : public testsupport::QtApplicationTest {
 protected:
  void SetUp() override {
    QtApplicationTest::SetUp();
    vcl::ResetMainLoopForTest();
    ports.Command = FreeTcpPort();
    ports.Discovery = FreeUdpPort();
    ports.BindAddress = "127.0.0.1";
  }
  void TearDown() override {
    scanserver::ServerRunning = false;
    if (thread != nullptr && !probe->released) {
      thread->Terminate();
      // The handler may need the main thread while the body switches off.
      testsupport::PumpUntil([&] { return probe->released.load(); }, std::chrono::seconds(10));
    }
    if (started) {
      EXPECT_TRUE(probe->released) << "the thread object was not released";
    }
    vcl::RunQueuedSteps();
  }

  void StartNet() {
    thread = ProbedNet::Start(ports, probe);
    started = true;
  }
  // Asks the thread to end and waits (bounded) until it has released itself.
  bool EndNet() {
    thread->Terminate();
    bool released =
        testsupport::PumpUntil([&] { return probe->released.load(); }, std::chrono::seconds(10));
    thread = nullptr;
    return released;
  }
  bool TcpOpen() const { return !TcpPortFree(ports.Command); }
  bool UdpOpen() const { return !UdpPortFree(ports.Discovery); }

  static void SetStation(const std::string& description, const std::string& product) {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::ServerDescription = description;
    scanserver::SourceProductName = product;
  }

  testsupport::ScopedRegional regional;
  testsupport::ScopedScanState state;
  testsupport::LogCapture log;
  netth::NetPorts ports;
  std::shared_ptr<NetProbe> probe = std::make_shared<NetProbe>();
  ProbedNet* thread = nullptr;  // not to be touched once Terminate was called
  bool started = false;
};

}  // namespace nettest
