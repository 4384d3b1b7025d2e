// TTimer on the main thread's loop.
#include "platform/vcl/core/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/sysutils.h"
#include "tests/support/core_qt.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::PumpFor;
using testsupport::PumpUntil;

class Timer : public testsupport::QtApplicationTest {};

TEST_F(Timer, MadeEnabledWithOneSecondAsTheClassLibraryMakesIt) {
  vcl::TTimer t;
  EXPECT_TRUE(t.Enabled());
  EXPECT_EQ(t.Interval(), 1000u);
}

TEST_F(Timer, FiresPeriodicallyUntilDisabled) {
  vcl::TTimer t;
  int fired = 0;
  t.OnTimer = [&] { ++fired; };
  t.SetInterval(30);
  ASSERT_TRUE(PumpUntil([&] { return fired >= 3; }));
  t.SetEnabled(false);
  // Read after the timer is disabled; the 120 ms that follow would hold four more firings of 30
  // ms.
  const int atStop = fired;
  PumpFor(milliseconds(120));
  EXPECT_EQ(fired, atStop);
  EXPECT_FALSE(t.Enabled());
}

TEST_F(Timer, EnablingARunningTimerKeepsItsCount) {
  vcl::TTimer t;
  // A new timer is already enabled, so it is stopped first; the 600 ms then begin at the
  // SetEnabled(true) below, next to the start time.
  t.SetEnabled(false);
  t.SetInterval(600);
  Clock::time_point firedAt{};
  t.OnTimer = [&] {
    // The timer is periodic, so just the first firing is recorded.
    if (firedAt == Clock::time_point{}) firedAt = Clock::now();
  };
  const auto start = Clock::now();
  t.SetEnabled(true);
  PumpFor(milliseconds(400));
  t.SetEnabled(true);  // must not restart the 600 ms
  ASSERT_TRUE(PumpUntil([&] { return firedAt != Clock::time_point{}; }, milliseconds(3000)));
  // Kept: about 600 ms after the start; restarted it would be 1000 ms.
  EXPECT_LT(firedAt - start, milliseconds(900));
  EXPECT_GE(firedAt - start, milliseconds(590));
}

TEST_F(Timer, DisabledThenEnabledCountsAnew) {
  vcl::TTimer t;
  t.SetInterval(500);
  int fired = 0;
  t.OnTimer = [&] { ++fired; };
  PumpFor(milliseconds(300));
  // 300 of the 500 ms have passed. A count that was kept would fire about 200 ms from here, well
  // below the 490 ms demanded.
  t.SetEnabled(false);
  t.SetEnabled(true);
  const auto restart = Clock::now();
  ASSERT_TRUE(PumpUntil([&] { return fired > 0; }, milliseconds(3000)));
  EXPECT_GE(Clock::now() - restart, milliseconds(490));
}

TEST_F(Timer, IntervalZeroKeepsItSilent) {
  vcl::TTimer t;
  int fired = 0;
  t.OnTimer = [&] { ++fired; };
  t.SetInterval(0);
  PumpFor(milliseconds(100));
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(t.Enabled());
  // Enabled stayed true through the silence, so a non-zero interval is enough to start the count
  // again.
  t.SetInterval(20);
  EXPECT_TRUE(PumpUntil([&] { return fired > 0; }));
}

TEST_F(Timer, AHandlersExceptionGoesToTheDefaultHandlingAndTheTimerGoesOn) {
  std::vector<std::string> handled;
  vcl::SetExceptionHandler([&](const std::string& m) { handled.push_back(m); });
  vcl::TTimer t;
  int fired = 0;
  t.OnTimer = [&] {
    ++fired;
    throw vcl::EInvalidOp("Invalid floating point operation");
  };
  t.SetInterval(20);
  // The second firing is the proof: the first exception neither left the loop nor stopped the
  // timer.
  EXPECT_TRUE(PumpUntil([&] { return fired >= 2; }));
  // The handler refers to the local vector, so it must be removed before the test returns.
  vcl::SetExceptionHandler(nullptr);
  ASSERT_GE(handled.size(), 2u);
  EXPECT_EQ(handled[0], "Invalid floating point operation");
}

TEST_F(Timer, AHandlerMayDisableItsOwnTimer) {
  vcl::TTimer t;
  int fired = 0;
  t.OnTimer = [&] {
    ++fired;
    t.SetEnabled(false);  // a one-shot, as the scan start uses it
  };
  t.SetInterval(20);
  // The pump returns at the first firing; the next 100 ms are five intervals in which a timer
  // still running would raise the count.
  ASSERT_TRUE(PumpUntil([&] { return fired == 1; }));
  PumpFor(milliseconds(100));
  EXPECT_EQ(fired, 1);
}

// What the expiry waits for, read from the running timer itself: the full interval at the
// start, counting down, kept by a second enable, gone when stopped or silent.
TEST_F(Timer, RemainingTimeIsTheCountOfTheRunningTimer) {
  vcl::TTimer t;
  t.SetEnabled(false);
  t.SetInterval(15000);
  // An interval alone gives no remaining time: -1 means that no count is running.
  EXPECT_EQ(t.RemainingTime(), -1);
  t.SetEnabled(true);
  EXPECT_LE(t.RemainingTime(), 15000);
  EXPECT_GT(t.RemainingTime(), 14900);
  PumpFor(milliseconds(300));
  t.SetEnabled(true);
  // At most 14710 ms may be left after 300 ms of pumping. Had the second enable restarted the
  // count, nearly 15000 would be left.
  EXPECT_LE(t.RemainingTime(), 15000 - 290);
  t.SetInterval(0);
  EXPECT_EQ(t.RemainingTime(), -1);
  // The timer is still enabled, so this starts a full new count with no call to SetEnabled.
  t.SetInterval(16000);
  EXPECT_GT(t.RemainingTime(), 15900);
  t.SetEnabled(false);
  EXPECT_EQ(t.RemainingTime(), -1);
}

}  // namespace
