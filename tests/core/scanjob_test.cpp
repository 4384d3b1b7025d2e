// The scan-job steps under ScanJobLock, the parameter reply and the client timeout.
#include "station/core/scanjob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/core/timer.h"
#include "tests/support/core_qt.h"
#include "tests/support/core_state.h"

namespace {

using namespace scanserver;
using testsupport::PumpUntil;

// Base for the tests that touch the station's shared scan state. That state is guarded by
// ScanJobLock, so the tests take the lock for direct access and release it before calling a
// station function.
class ScanJob : public testsupport::QtApplicationTest {
 protected:
  void SetUp() override {
    QtApplicationTest::SetUp();
    vcl::RunQueuedSteps();  // nothing left over from an earlier test
  }
  // Steps a test has posted run here, while the scoped members below still exist.
  void TearDown() override { vcl::RunQueuedSteps(); }

  // Sets the three flags under one lock, so another thread cannot see half of the change. The
  // mutex is not recursive: a caller must not hold it already.
  static void SetFlags(bool busy, bool ready, bool failed) {
    std::lock_guard<std::mutex> g(ScanJobLock);
    ScannerBusy = busy;
    ImageReady = ready;
    ScanFailed = failed;
  }
  // Locks for itself, so it is called before a test takes the lock and not after.
  static bool Busy() {
    std::lock_guard<std::mutex> g(ScanJobLock);
    return ScannerBusy;
  }

  // Ids and sizes are written with the current decimal separator, and the expected texts here use
  // a point unless a test sets a comma.
  testsupport::ScopedRegional regional_;
  testsupport::ScopedScanState state_;
};

// With no job yet the current id is zero and its text is "0", so a client that sends "0" matches
// and is told to wait. An empty id is not taken for zero. An Invalid result also carries the
// current id.
TEST_F(ScanJob, BeforeTheFirstJobTheIdIsZero) {
  EXPECT_EQ(CheckScanJob("0").Outcome, ScanJobOutcome::NotReady);
  const CheckScanJobResult other = CheckScanJob("45306.5");
  EXPECT_EQ(other.Outcome, ScanJobOutcome::Invalid);
  EXPECT_EQ(other.CurrentScanIdText, "0");
  EXPECT_EQ(CheckScanJob("").Outcome, ScanJobOutcome::Invalid);
}

TEST_F(ScanJob, OpenSetsTheJobUpWithTheCurrentTime) {
  // The leftovers of a failed job with an image, to show that opening clears both flags.
  SetFlags(false, true, true);
  const vcl::TDateTime before = vcl::Now();
  const OpenScanJobResult r = OpenScanJob();
  const vcl::TDateTime after = vcl::Now();
  ASSERT_FALSE(r.Busy);
  std::lock_guard<std::mutex> g(ScanJobLock);
  EXPECT_TRUE(ScannerBusy);
  EXPECT_FALSE(ImageReady);
  EXPECT_FALSE(ScanFailed);
  // The id is the opening time itself, so it can be bracketed by the two clock readings but not
  // predicted.
  EXPECT_GE(ScanId, before);
  EXPECT_LE(ScanId, after);
  EXPECT_EQ(r.ScanIdText, vcl::FloatToStr(ScanId));
}

// ScannerBusy alone decides the refusal; the other two flags vary to show that they have no say.
TEST_F(ScanJob, OpenWhileAJobIsOpenChangesNothingInEveryOpenState) {
  const struct {
    const char* state;
    bool ready, failed;
  } states[] = {{"scanning", false, false},
                {"failed", false, true},
                {"failed after image", true, true},
                {"image ready", true, false}};
  for (const auto& s : states) {
    {
      // The inner block ends the lock before OpenScanJob, which takes it itself.
      std::lock_guard<std::mutex> g(ScanJobLock);
      ScannerBusy = true;
      ImageReady = s.ready;
      ScanFailed = s.failed;
      ScanId = 45306.5;
      ScanResolution = 300;
      ScanAreaText = "0|0|8.5|11";
    }
    const OpenScanJobResult r = OpenScanJob();
    EXPECT_TRUE(r.Busy) << s.state;
    // A refused caller gets no id, so it holds nothing with which to ask about the running job.
    EXPECT_TRUE(r.ScanIdText.empty()) << s.state;
    std::lock_guard<std::mutex> g(ScanJobLock);
    EXPECT_TRUE(ScannerBusy && ImageReady == s.ready && ScanFailed == s.failed) << s.state;
    EXPECT_EQ(ScanId, 45306.5) << s.state;
    EXPECT_EQ(ScanResolution, 300) << s.state;
    EXPECT_EQ(ScanAreaText, "0|0|8.5|11") << s.state;
  }
}

TEST_F(ScanJob, StoreScanRequestStoresTheThreeTogether) {
  StoreScanRequest(-5, "0|0|8.5|11", "FF");
  std::lock_guard<std::mutex> g(ScanJobLock);
  // A negative resolution is stored as given; this step does no range check.
  EXPECT_EQ(ScanResolution, -5);
  EXPECT_EQ(ScanAreaText, "0|0|8.5|11");
  EXPECT_EQ(ScanModeText, "FF");
}

TEST_F(ScanJob, CheckDecidesByFlagsInOrderForTheMatchingId) {
  // The flags are tested in the order failed, not ready, ready. Failed is the one outcome that
  // clears ScannerBusy, which is why its rows end with false whatever they began with.
  const struct {
    bool busy, ready, failed;
    ScanJobOutcome outcome;
    bool busyAfter;
  } cases[] = {
      {true, false, true, ScanJobOutcome::Failed, false},
      {true, true, true, ScanJobOutcome::Failed, false},   // failed is tested first
      {false, true, true, ScanJobOutcome::Failed, false},  // asked again after it closed
      {true, false, false, ScanJobOutcome::NotReady, true},
      {false, false, false, ScanJobOutcome::NotReady, false},
      {true, true, false, ScanJobOutcome::Ready, true},    // TRANS changes no flag
      {false, true, false, ScanJobOutcome::Ready, false},  // after the timeout or a transfer
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> g(ScanJobLock);
      // The id is day 45306 plus 49512.345 of 86400 seconds, about 0.5730595486; written with 15
      // significant digits that is the text sent below.
      ScanId = vcl::EncodeDateTime(2024, 1, 15, 13, 45, 12, 345);
    }
    SetFlags(c.busy, c.ready, c.failed);
    const CheckScanJobResult r = CheckScanJob("45306.5730595486");
    EXPECT_EQ(r.Outcome, c.outcome) << c.busy << c.ready << c.failed;
    EXPECT_EQ(Busy(), c.busyAfter) << c.busy << c.ready << c.failed;
    std::lock_guard<std::mutex> g(ScanJobLock);
    // A check uses up neither flag, so a client that asks again gets the same answer.
    EXPECT_EQ(ImageReady, c.ready);
    EXPECT_EQ(ScanFailed, c.failed);
  }
}

TEST_F(ScanJob, IdsCompareAsTextsByteForByte) {
  {
    std::lock_guard<std::mutex> g(ScanJobLock);
    ScanId = 45306.5;
  }
  SetFlags(true, true, false);
  // The first of these equals the id as a number and is still refused, because no text is ever
  // parsed back.
  for (const char* other : {"45306.50", "45306,5", " 45306.5", "45306.5 ", "45306.5\r", "45306"}) {
    const CheckScanJobResult r = CheckScanJob(other);
    EXPECT_EQ(r.Outcome, ScanJobOutcome::Invalid) << other;
    EXPECT_EQ(r.CurrentScanIdText, "45306.5");
  }
  EXPECT_EQ(CheckScanJob("45306.5").Outcome, ScanJobOutcome::Ready);
  // The id's text is made anew at each check, so the id handed out with a point stops matching
  // once the separator is a comma.
  testsupport::ScopedRegional comma(',');  // the separator changed since STARTSCAN
  EXPECT_EQ(CheckScanJob("45306.5").Outcome, ScanJobOutcome::Invalid);
  EXPECT_EQ(CheckScanJob("45306,5").Outcome, ScanJobOutcome::Ready);
}

TEST_F(ScanJob, JobsInDifferentMillisecondsHaveDifferentIds) {
  const std::string first = OpenScanJob().ScanIdText;
  // Needed because an open job would refuse the second opening.
  CloseScanJob();
  // The id is a time in milliseconds, so two openings within one millisecond could share it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::string second = OpenScanJob().ScanIdText;
  EXPECT_NE(first, second);
  EXPECT_EQ(CheckScanJob(first).Outcome, ScanJobOutcome::Invalid);
  EXPECT_EQ(CheckScanJob(second).Outcome, ScanJobOutcome::NotReady);
}

// The id protects the running job from a connection that finishes late and still closes the job it
// knew.
TEST_F(ScanJob, CloseIfCurrentClosesOnlyTheJobWithThatId) {
  const std::string first = OpenScanJob().ScanIdText;
  CloseScanJobIfCurrent(first);
  EXPECT_FALSE(Busy());
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::string second = OpenScanJob().ScanIdText;
  CloseScanJobIfCurrent(first);  // a late close for the earlier job
  EXPECT_TRUE(Busy());
  CloseScanJobIfCurrent(second);
  EXPECT_FALSE(Busy());
}

TEST_F(ScanJob, ExactlyOneOfManySimultaneousOpensSucceeds) {
  constexpr int kThreads = 16;
  std::atomic<int> opened{0}, busy{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The threads spin until go is set, so that their openings collide. The conditional picks one
    // of the two counters and the increment applies to that one.
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      (OpenScanJob().Busy ? busy : opened)++;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // Nobody closes the job, so one opening wins and the other 15 are refused, whatever the order.
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(busy.load(), kThreads - 1);
}

// The reply is the description with the product in brackets, width, height and then the
// resolutions, each followed by '#', the last one too. With an empty list it ends at the
// semicolon.
TEST_F(ScanJob, ParameterReplyFromTheStationState) {
  {
    std::lock_guard<std::mutex> g(ScanJobLock);
    ServerDescription = "Office";
    SourceProductName = "Flatbed A4";
    PhysicalWidth = 8.5;
    PhysicalHeight = 11;
    ResolutionList = {"75", "150", "300"};
  }
  EXPECT_EQ(BuildParameterReply(), "Office (Flatbed A4);8.5;11;75#150#300#");
  {
    std::lock_guard<std::mutex> g(ScanJobLock);
    ResolutionList.clear();
    // 541983 / 65536 is 8.27000427246094 to 15 digits, so the conversion error shows in the reply.
    PhysicalWidth = 541983.0 / 65536.0;  // the fixed-point value nearest to 8.27
  }
  EXPECT_EQ(BuildParameterReply(), "Office (Flatbed A4);8.27000427246094;11;");
  testsupport::ScopedRegional comma(',');
  EXPECT_EQ(BuildParameterReply(), "Office (Flatbed A4);8,27000427246094;11;");
}

TEST_F(ScanJob, ParameterReplySendsTextsAsTheyStandAndZeroSizes) {
  EXPECT_EQ(BuildParameterReply(), " ();0;0;");
  std::lock_guard<std::mutex> g(ScanJobLock);
  ServerDescription = "A;B (x)";
  SourceProductName = "C)(;";
  ResolutionList = {"600"};
  // BuildParameterReply takes the lock itself, so it is released by hand here and taken again
  // afterwards, because the guard unlocks it once more at the end of the scope.
  ScanJobLock.unlock();
  const std::string reply = BuildParameterReply();
  ScanJobLock.lock();
  // The semicolons and brackets inside the texts go out without any escaping.
  EXPECT_EQ(reply, "A;B (x) (C)(;);0;0;600#");
}

// Adds the client timer and binds it to the job steps under this fixture as owner.
class ClientTimer : public ScanJob {
 protected:
  void SetUp() override {
    ScanJob::SetUp();
    timer2_ = std::make_unique<vcl::TTimer>();
    timer2_->SetEnabled(false);
    // Fifteen seconds is long enough that the timer does not expire by itself during a test; most
    // tests here call the expiry directly.
    timer2_->SetInterval(15000);
    testsupport::BindTimers(this, nullptr, timer2_.get());
  }
  // The order matters: queued steps may still use the timer, so they run first, then the binding
  // is removed, and then the timer is destroyed.
  void TearDown() override {
    vcl::RunQueuedSteps();
    UnbindTimerSteps(this);
    timer2_.reset();
  }
  std::unique_ptr<vcl::TTimer> timer2_;
};

TEST_F(ClientTimer, ReadyOutcomePostsTheStopFromAnyThread) {
  {
    std::lock_guard<std::mutex> g(ScanJobLock);
    ScanId = 45306.5;
  }
  SetFlags(true, true, false);
  timer2_->SetEnabled(true);
  ScanJobOutcome outcome{};
  // Joined at once, so the check is complete while the main thread has not yet run its queue.
  std::thread([&] { outcome = CheckScanJob("45306.5").Outcome; }).join();
  EXPECT_EQ(outcome, ScanJobOutcome::Ready);
  EXPECT_TRUE(timer2_->Enabled());  // posted, not done by the connection thread
  // Pumping the loop on the main thread is what carries out the posted stop.
  ASSERT_TRUE(PumpUntil([&] { return !timer2_->Enabled(); }));
}

TEST_F(ClientTimer, OtherOutcomesLeaveItRunning) {
  {
    std::lock_guard<std::mutex> g(ScanJobLock);
    ScanId = 45306.5;
  }
  timer2_->SetEnabled(true);
  // Even with an image present, the failure wins and no stop is posted.
  SetFlags(true, true, true);
  EXPECT_EQ(CheckScanJob("45306.5").Outcome, ScanJobOutcome::Failed);
  SetFlags(true, false, false);
  EXPECT_EQ(CheckScanJob("45306.5").Outcome, ScanJobOutcome::NotReady);
  SetFlags(true, true, false);
  EXPECT_EQ(CheckScanJob("other").Outcome, ScanJobOutcome::Invalid);
  CloseScanJob();
  // Running the queue first makes a wrongly posted stop show up in the check that follows.
  vcl::RunQueuedSteps();
  EXPECT_TRUE(timer2_->Enabled());
}

TEST_F(ClientTimer, ANewJobStopsATimerLeftFromTheLastOne) {
  timer2_->SetEnabled(true);  // the last image was fetched without GETIMAGE
  ASSERT_FALSE(OpenScanJob().Busy);
  vcl::RunQueuedSteps();
  EXPECT_FALSE(timer2_->Enabled());
}

TEST_F(ClientTimer, AnEndingOwnerUnbindsOnlyItsOwnSteps) {
  int earlierWindow = 0;
  // An owner whose binding has been replaced changes nothing, so the stop below still reaches the
  // timer.
  UnbindTimerSteps(&earlierWindow);  // bound before the fixture's binding replaced its own
  timer2_->SetEnabled(true);
  ASSERT_FALSE(OpenScanJob().Busy);
  vcl::RunQueuedSteps();
  EXPECT_FALSE(timer2_->Enabled());
  UnbindTimerSteps(this);
  // Closed so that the next opening is not refused; the refusal would post no stop and prove
  // nothing.
  CloseScanJob();
  timer2_->SetEnabled(true);
  ASSERT_FALSE(OpenScanJob().Busy);
  vcl::RunQueuedSteps();
  EXPECT_TRUE(timer2_->Enabled());  // unbound: the posted stop does nothing
}

TEST_F(ClientTimer, ExpiryClosesAJobWithAnImageAndLogs) {
  testsupport::LogCapture log;
  SetFlags(true, true, false);
  timer2_->SetEnabled(true);
  // Called directly, as the timer's handler would do it.
  ClientTimeoutExpired();
  EXPECT_FALSE(timer2_->Enabled());
  EXPECT_FALSE(Busy());
  ASSERT_EQ(log.Messages(),
            (std::vector<std::string>{"Client does not respond...image is dropped..."}));
  std::lock_guard<std::mutex> g(ScanJobLock);
  EXPECT_TRUE(ImageReady);  // the image stays: a late client still gets it
}

// The expiry goes by ImageReady, not by ScannerBusy: the message is written although the job is
// already closed.
TEST_F(ClientTimer, ExpiryAfterTheServerStopStillLogs) {
  testsupport::LogCapture log;
  SetFlags(false, true, false);
  ClientTimeoutExpired();
  EXPECT_EQ(log.Messages().size(), 1u);
}

TEST_F(ClientTimer, ALeftOverExpiryDoesNotCloseAJobThatIsStillScanning) {
  testsupport::LogCapture log;
  timer2_->SetEnabled(true);
  ASSERT_FALSE(OpenScanJob().Busy);
  // Opening has cleared ImageReady, so the expiry finds no image to drop: it stops the timer and
  // leaves the job and the log alone.
  ClientTimeoutExpired();  // came before the stop that the opening posted
  EXPECT_TRUE(Busy());
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(timer2_->Enabled());
  EXPECT_TRUE(OpenScanJob().Busy);
}

TEST_F(ClientTimer, RealExpiryRunsWhenTheLoopGetsToIt) {
  testsupport::LogCapture log;
  timer2_->SetInterval(50);
  timer2_->OnTimer = [] { ClientTimeoutExpired(); };
  SetFlags(true, true, false);
  timer2_->SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return !Busy(); }));
  // Three further intervals, in which a timer that kept running would have logged again.
  testsupport::PumpFor(std::chrono::milliseconds(150));
  EXPECT_EQ(log.Lines().size(), 1u);  // one-shot: stopped by its own expiry
}

// This fixture binds no timer, so the posted stops and the expiry run without one; the job must
// still be closed.
TEST_F(ScanJob, PostedStepsOnNullTimersDoNothing) {
  {
    std::lock_guard<std::mutex> g(ScanJobLock);
    ScanId = 45306.5;
  }
  SetFlags(true, true, false);
  EXPECT_EQ(CheckScanJob("45306.5").Outcome, ScanJobOutcome::Ready);
  CloseScanJob();
  ASSERT_FALSE(OpenScanJob().Busy);
  vcl::RunQueuedSteps();
  SetFlags(true, true, false);
  ClientTimeoutExpired();
  EXPECT_FALSE(Busy());
}

}  // namespace
