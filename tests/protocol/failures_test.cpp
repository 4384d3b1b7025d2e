// The handler's failure paths, through an in-memory connection whose writes can fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "network/netth.h"
#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/timer.h"
#include "tests/support/core_fake_connection.h"
#include "tests/support/core_qt.h"
#include "tests/support/core_state.h"

namespace {

using testsupport::FakeConnection;

// Drives CommandExecute directly on the test's own thread, with no sockets, so that a chosen write
// can be made to fail. A test sets the shared scan state, builds a FakeConnection from the request
// bytes and hands it to Run, which also empties the main-thread queue. Afterwards it checks the
// bytes sent, the log, the timers and the job flags. The recurring question is which effects
// survive when the reply doesn't get out.
class HandlerFailures : public testsupport::QtApplicationTest {
 protected:
  void SetUp() override {
    QtApplicationTest::SetUp();
    vcl::RunQueuedSteps();
    timer1_ = std::make_unique<vcl::TTimer>();
    timer1_->SetEnabled(false);
    timer2_ = std::make_unique<vcl::TTimer>();
    timer2_->SetEnabled(false);
    testsupport::BindTimers(this, timer1_.get(), timer2_.get());
  }
  void TearDown() override {
    // Leftover steps run while the timers are still bound and alive; unbinding comes after, and
    // the members are destroyed last.
    vcl::RunQueuedSteps();
    scanserver::UnbindTimerSteps(this);
  }
  // Runs the handler on the connection; true when it raised (the server then closes).
  static bool Run(FakeConnection& c) {
    // The queue is emptied on both paths, so a test sees posted effects even when the handler
    // raised halfway.
    indy::TIdPeerThread peer{c};
    try {
      netth::net::CommandExecute(peer);
    } catch (const std::exception&) {
      vcl::RunQueuedSteps();
      return true;
    }
    vcl::RunQueuedSteps();
    return false;
  }
  // The id is 45306.5 because it has a short exact text: "GETIMAGE;45306.5" names this job.
  static void SetJob(bool busy, bool ready, bool failed) {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    scanserver::ScannerBusy = busy;
    scanserver::ImageReady = ready;
    scanserver::ScanFailed = failed;
    scanserver::ScanId = 45306.5;
  }
  static bool Busy() {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    return scanserver::ScannerBusy;
  }

  testsupport::ScopedRegional regional_;
  testsupport::ScopedScanState state_;
  testsupport::LogCapture log_;
  std::unique_ptr<vcl::TTimer> timer1_, timer2_;
};

TEST_F(HandlerFailures, AnsweredAndClosedOnTheWayIn) {
  FakeConnection c("GETIMAGE;0\r\n", "10.0.0.7");
  EXPECT_FALSE(Run(c));
  EXPECT_EQ(c.Sent(), "WAIT\r\n");
  EXPECT_TRUE(c.Disconnected());
  EXPECT_EQ(log_.Messages(),
            (std::vector<std::string>{"Wait...scanning is not complete...10.0.0.7"}));
}

TEST_F(HandlerFailures, NoLineMeansNoReplyNoLogNoChange) {
  // One input has no LF at all, the other has 16385 bytes before it, one more than the limit of
  // 16384. Both must end in an exception.
  for (const std::string& input : {std::string("STARTSCAN"), std::string(16385, 'A') + "\n"}) {
    FakeConnection c(input);
    EXPECT_TRUE(Run(c));
    EXPECT_EQ(c.Sent(), "");
  }
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_FALSE(Busy());
}

TEST_F(HandlerFailures, AStartScanWhoseReplyIsLostFreesTheScannerAgain) {
  FakeConnection c("STARTSCAN;300;0|0|8.5|11;FF\n");
  c.FailWrite = 1;
  EXPECT_TRUE(Run(c));
  EXPECT_FALSE(Busy());  // nobody holds the id: the job must not block every later scan
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_FALSE(timer1_->Enabled());
  {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    EXPECT_EQ(scanserver::ScanResolution, 0);  // the request was not stored
  }
  // A second request shows that the scanner is really free: a job still held would answer BUSY.
  FakeConnection next("STARTSCAN;300;0|0|8.5|11;FF\n");
  EXPECT_FALSE(Run(next));
  EXPECT_EQ(next.Sent().substr(0, 3), "OK;");
}

TEST_F(HandlerFailures, WhatCameBeforeALostReplyStaysDone) {
  // A failed job gets ERRS, and that decision clears the busy flag before the write is tried, so
  // losing the reply doesn't bring the flag back.
  SetJob(true, false, true);
  FakeConnection errs("GETIMAGE;45306.5\n");
  errs.FailWrite = 1;
  EXPECT_TRUE(Run(errs));
  EXPECT_FALSE(Busy());  // closed in the decision

  SetJob(true, true, false);
  timer2_->SetEnabled(true);
  FakeConnection trans("GETIMAGE;45306.5\n");
  trans.FailWrite = 1;
  EXPECT_TRUE(Run(trans));
  EXPECT_FALSE(timer2_->Enabled());  // the stop was posted by the decision

  FakeConnection getpar("GETPAR\n");
  getpar.FailWrite = 1;
  EXPECT_TRUE(Run(getpar));
  EXPECT_TRUE(log_.Lines().empty());  // no log line after a lost reply
}

TEST_F(HandlerFailures, ASendErrorDuringTheTransferKeepsTheJob) {
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's image.
  const auto path = std::filesystem::temp_directory_path() /
                    ("quorvix-fail-" + std::to_string(::getpid()) + ".jpg");
  std::ofstream(path, std::ios::binary) << std::string(100000, 'J');
  {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    scanserver::ImageFilePath = path.string();
  }
  SetJob(true, true, false);
  FakeConnection c("STARTTRANS\n");
  c.FailWrite = 1;  // CloseWriteBuffer's send
  EXPECT_TRUE(Run(c));
  EXPECT_EQ(c.Sent(), "");
  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{"Begin an image transfer...127.0.0.1"}));
  // The job is closed only by a completed transfer. With the flag kept, the image stays claimed
  // until the retry below delivers all 100000 bytes and frees the scanner.
  EXPECT_TRUE(Busy());
  FakeConnection again("STARTTRANS\n");  // the client polls again and fetches it
  EXPECT_FALSE(Run(again));
  EXPECT_EQ(again.Sent(), std::string(100000, 'J'));
  EXPECT_FALSE(Busy());
  std::filesystem::remove(path);
}

}  // namespace
