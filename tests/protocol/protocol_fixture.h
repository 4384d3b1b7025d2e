// A command server on a free loopback port running the real command handler, with the
// window's two timers, fixed regional settings and the log captured.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "network/netth.h"
#include "platform/indy/indy.h"
#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/timer.h"
#include "station/core/scanjob.h"
#include "tests/protocol/loopback_client.h"
#include "tests/support/core_qt.h"
#include "tests/support/core_state.h"

namespace prototest {

// 13:45:12.345 on 15 January 2024.
constexpr double kJobId = 45306.0 + 49512345.0 / 86400000.0;
constexpr const char* kJobIdText = "45306.5730595486";

class ProtocolTest : public testsupport::QtApplicationTest {
 protected:
  void SetUp() override {
    QtApplicationTest::SetUp();
    vcl::RunQueuedSteps();
    timer1_ = std::make_unique<vcl::TTimer>();
    timer1_->SetEnabled(false);
    timer2_ = std::make_unique<vcl::TTimer>();
    timer2_->SetEnabled(false);
    timer2_->SetInterval(15000);
    testsupport::BindTimers(this, timer1_.get(), timer2_.get());
    server_.OnExecute = netth::net::CommandExecute;
    server_.DefaultPort = 0;
    server_.BindAddress = "127.0.0.1";
    server_.SetActive(true);
    port_ = server_.BoundPort();
  }
  void TearDown() override {
    server_.SetActive(false);
    vcl::RunQueuedSteps();
    scanserver::UnbindTimerSteps(this);
  }

  // One connection; the handler has posted everything by the time it closes, so the posted
  // steps are run right after.
  Exchange Request(const std::string& bytes, const ClientOptions& options = {}) {
    Exchange ex = Talk(port_, bytes, options);
    vcl::RunQueuedSteps();
    return ex;
  }
  std::vector<std::string> Log() const { return log_.Messages(); }

  static void SetJob(bool busy, bool ready, bool failed, double id = kJobId) {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    scanserver::ScannerBusy = busy;
    scanserver::ImageReady = ready;
    scanserver::ScanFailed = failed;
    scanserver::ScanId = id;
  }
  static bool Busy() {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    return scanserver::ScannerBusy;
  }

  testsupport::ScopedRegional regional_;
  testsupport::ScopedScanState state_;
  testsupport::LogCapture log_;
  std::unique_ptr<vcl::TTimer> timer1_, timer2_;
  indy::TIdTCPServer server_;
  std::uint16_t port_ = 0;
};

}  // namespace prototest
