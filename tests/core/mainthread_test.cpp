// The main thread's queue: order, the hand-over of steps, nested loops, the end of the loop.
#include "platform/vcl/core/mainthread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/vcl/core/sysutils.h"
#include "tests/support/core_qt.h"

namespace {

using testsupport::PumpUntil;
using testsupport::QtApplicationTest;

// These tests drive the queue that carries steps from other threads to the main thread. Posting
// only stores a step; it runs when the test turns the event loop through PumpUntil or
// processEvents, or calls RunQueuedSteps. Data that only steps and the test body touch therefore
// needs no lock, while values shared with running threads are atomic or read after a join. The
// cases about the application's start and end run in child processes and report through an exit
// code.
class MainThreadQueue : public QtApplicationTest {};

TEST_F(MainThreadQueue, StepsOfManyThreadsRunOnTheMainThreadInTheOrderPosted) {
  constexpr int kThreads = 8, kSteps = 200;
  // Each posting thread has its own list, so the test asks for order within a thread and leaves
  // the mix between threads open.
  std::vector<std::vector<int>> seen(kThreads);  // main thread only
  std::atomic<int> offMain{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i) {
        vcl::QueueToMainThread([&, t, i] {
          if (!vcl::IsMainThread()) ++offMain;
          seen[t].push_back(i);
          // Counted last, so once the total reaches 8 * 200 = 1600 every list is complete.
          ++done;
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(PumpUntil([&] { return done.load() == kThreads * kSteps; }));
  EXPECT_EQ(offMain.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> expected(kSteps);
    for (int i = 0; i < kSteps; ++i) expected[i] = i;
    EXPECT_EQ(seen[t], expected) << "thread " << t;
  }
}

TEST_F(MainThreadQueue, OneOrderAcrossThreadsWhenPostsAreOrdered) {
  // Posts made one after the other (here under one lock) run in exactly that order.
  std::mutex m;
  std::vector<int> posted, ran;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::lock_guard<std::mutex> g(m);
        // The number is unique across threads: thread 3, turn 49 gives 3049. Recording and posting
        // share one lock, since otherwise another thread could post in between and the list would
        // no longer show the queue's order.
        const int n = t * 1000 + i;
        posted.push_back(n);
        vcl::QueueToMainThread([&ran, n] { ran.push_back(n); });
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(PumpUntil([&] { return ran.size() == 200; }));
  EXPECT_EQ(ran, posted);
}

TEST_F(MainThreadQueue, TheCallerDoesNotWaitForItsStep) {
  std::atomic<bool> ran{false};
  std::thread poster([&] { vcl::QueueToMainThread([&] { ran = true; }); });
  poster.join();  // returns although the main thread has not run anything yet
  // The main thread has only waited in join and pumped nothing, so false is certain here and not a
  // matter of timing.
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(PumpUntil([&] { return ran.load(); }));
}

// A thread that holds the wake-up: its steps wait in their place until it releases the hold,
// and then run without any other wake-up.
TEST_F(MainThreadQueue, AHeldWakeLetsTheStepsOfItsThreadRunAtTheRelease) {
  std::vector<int> ran;  // main thread only
  std::atomic<bool> posted{false}, release{false};
  std::thread holder([&] {
    vcl::HoldMainThreadWake();
    vcl::QueueToMainThread([&] { ran.push_back(1); });
    vcl::QueueToMainThread([&] { ran.push_back(2); });
    posted = true;
    while (!release) std::this_thread::yield();
    vcl::ReleaseMainThreadWake();
    vcl::ReleaseMainThreadWake();  // a second release does nothing
  });
  while (!posted) std::this_thread::yield();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
  EXPECT_TRUE(ran.empty()) << "ran before the release";
  release = true;
  holder.join();
  ASSERT_TRUE(PumpUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(MainThreadQueue, StepsRunInsideANestedLoopThatAStepOpens) {
  // As in a message box: the first step waits in its own loop for the second.
  bool secondRan = false, secondInsideFirst = false, firstRunning = false;
  std::thread poster;
  vcl::QueueToMainThread([&] {
    firstRunning = true;
    QEventLoop loop;
    // If the second step never runs inside the nested loop, this ends the loop after five seconds,
    // within the ten seconds the test waits, so it fails instead of hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    poster = std::thread([&] {
      vcl::QueueToMainThread([&] {
        secondRan = true;
        // The flag is true only while the first step is still inside its loop, so it tells a
        // nested run from one that came afterwards.
        secondInsideFirst = firstRunning;
        loop.quit();
      });
    });
    loop.exec();
    firstRunning = false;
  });
  ASSERT_TRUE(PumpUntil([&] { return secondRan; }, std::chrono::seconds(10)));
  poster.join();
  EXPECT_TRUE(secondInsideFirst);
}

TEST_F(MainThreadQueue, AStepsExceptionGoesToTheDefaultHandlingAndTheNextStepsRun) {
  std::vector<std::string> handled;
  vcl::SetExceptionHandler([&](const std::string& m) { handled.push_back(m); });
  bool after = false;
  std::thread([&] {
    vcl::QueueToMainThread([] { throw vcl::EInOutError("disk gone"); });
    vcl::QueueToMainThread([] { throw std::runtime_error("plain"); });
    // An int carries no message, so the handler gets the fixed text "Unknown exception". The final
    // step shows that none of the three throws stopped the queue.
    vcl::QueueToMainThread([] { throw 42; });
    vcl::QueueToMainThread([&] { after = true; });
  }).join();
  EXPECT_TRUE(PumpUntil([&] { return after; }));
  // The handler refers to the local list and must not outlive it.
  vcl::SetExceptionHandler(nullptr);
  EXPECT_EQ(handled, (std::vector<std::string>{"disk gone", "plain", "Unknown exception"}));
}

TEST_F(MainThreadQueue, RunQueuedStepsRunsEverythingNow) {
  int ran = 0;
  std::thread([&] {
    for (int i = 0; i < 5; ++i) vcl::QueueToMainThread([&] { ++ran; });
  }).join();
  // The steps run inside this call, with no event loop turning, so the count can be checked
  // straight away.
  vcl::RunQueuedSteps();
  EXPECT_EQ(ran, 5);
}

TEST_F(MainThreadQueue, OneWakeUpRunsManyWaitingStepsInOrder) {
  std::vector<int> ran;
  std::thread([&] {
    for (int i = 0; i < 1000; ++i) vcl::QueueToMainThread([&ran, i] { ran.push_back(i); });
  }).join();
  QCoreApplication::processEvents();  // one pass of the loop
  // How many steps one pass takes is left open; the test only demands more than one.
  EXPECT_GT(ran.size(), 1u) << "one step per pass lets a backlog grow";
  ASSERT_TRUE(PumpUntil([&] { return ran.size() == 1000; }));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
}

// Slow steps in a long queue: the loop still gets to a timer long before the queue is empty.
TEST_F(MainThreadQueue, ALongQueueOfSlowStepsLetsTimersRunBetweenTurns) {
  constexpr int kSteps = 100;
  int ran = 0;
  int ranWhenTimerFired = -1;
  std::thread([&] {
    for (int i = 0; i < kSteps; ++i) {
      vcl::QueueToMainThread([&ran] {
        // The step keeps the thread busy for 2 ms instead of giving way, so the hundred steps need
        // at least 200 ms and cannot all vanish into one short turn.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (std::chrono::steady_clock::now() < until) {
        }
        ++ran;
      });
    }
  }).join();
  // The timer is due at once but is set after all steps are queued. It notes how many had run when
  // it got its turn; -1 means it never fired, and 50 or more means the queue held the loop too
  // long.
  QTimer::singleShot(0, [&] { ranWhenTimerFired = ran; });
  ASSERT_TRUE(PumpUntil([&] { return ran == kSteps; }, std::chrono::seconds(20)));
  EXPECT_GE(ranWhenTimerFired, 0);
  EXPECT_LT(ranWhenTimerFired, kSteps / 2) << "the timer waited for most of the queue";
}

TEST_F(MainThreadQueue, IsMainThreadOnlyOnTheApplicationsThread) {
  EXPECT_TRUE(vcl::IsMainThread());
  // Starts as true, so the false expected below can only come from the call.
  bool other = true;
  std::thread([&] { other = vcl::IsMainThread(); }).join();
  EXPECT_FALSE(other);
}

TEST(DefaultExceptionHandling, WritesTitleAndMessageToStandardError) {
  // The default handling writes the title, a colon and a space before the message, so the title is
  // set first.
  vcl::SetApplicationTitle("QuorvixServer v1.0");
  ::testing::internal::CaptureStderr();
  vcl::HandleException(
      std::make_exception_ptr(vcl::EConvertError("'x' is not a valid floating point value")));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "QuorvixServer v1.0: 'x' is not a valid floating point value\n");
  EXPECT_EQ(vcl::ApplicationTitle(), "QuorvixServer v1.0");
}

// The cases below need a process of their own: one without an application object yet, and
// one whose loop really ends. They run as death tests, which start the program anew.
class MainLoopLifetime : public ::testing::Test {
 protected:
  // GoogleTest's "fast" style only forks, and the child would inherit the queue and the
  // application object of the tests before it. The flag must be set before the death test
  // statement is reached.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// QCoreApplication keeps referring to argc and argv for its whole life, so they are static. The
// object is not deleted, as the child process leaves through std::exit.
QCoreApplication* MakeApp() {
  static int argc = 1;
  static char name[] = "quorvix-test";
  static char* argv[] = {name, nullptr};
  return new QCoreApplication(argc, argv);
}

// Each returns the exit code of its child process: 0 when the case holds.
int PostBeforeTheApplicationExists() {
  static std::atomic<int> ran{0};
  std::thread([] {
    vcl::QueueToMainThread([] { ++ran; });
    vcl::QueueToMainThread([] { ++ran; });
  }).join();
  QCoreApplication* app = MakeApp();
  // The loop gets 200 ms to take both waiting steps before it quits.
  QTimer::singleShot(200, app, &QCoreApplication::quit);
  app->exec();
  // A failing code tells how many steps ran: 11 means only one of the two did.
  return ran.load() == 2 ? 0 : 10 + ran.load();
}

int PostAroundTheEndOfTheLoop() {
  static std::atomic<int> ran{0};
  QCoreApplication* app = MakeApp();
  // The join inside this callback guarantees that the step is queued before quit is called, while
  // the loop is still busy here and cannot take it.
  QTimer::singleShot(100, app, [] {
    // Queued in the loop's last moment: the quit comes before it is taken.
    std::thread([] { vcl::QueueToMainThread([] { ++ran; }); }).join();
    QCoreApplication::quit();
  });
  app->exec();  // aboutToQuit ends the queue
  const bool ended = vcl::HasMainLoopEnded();
  std::thread([] { vcl::QueueToMainThread([] { ++ran; }); }).join();
  // Both ways of running steps are tried after the end, so neither the waiting step nor the late
  // one may slip through.
  vcl::RunQueuedSteps();
  QCoreApplication::processEvents();
  // Code 20 means that the end was not reported although no step ran; 21 or 22 counts the steps
  // that did.
  return ended && ran.load() == 0 ? 0 : 20 + ran.load();
}

int EndWithoutAnApplication() {
  static std::atomic<int> ran{0};
  // This step is waiting when the end is declared and the next one comes after it; both must be
  // dropped.
  vcl::QueueToMainThread([] { ++ran; });
  vcl::MainLoopEnded();
  vcl::QueueToMainThread([] { ++ran; });
  vcl::RunQueuedSteps();
  return vcl::HasMainLoopEnded() && ran.load() == 0 ? 0 : 1;
}

TEST_F(MainLoopLifetime, StepsPostedBeforeTheApplicationExistsRunOnceItProcessesEvents) {
  EXPECT_EXIT(std::exit(PostBeforeTheApplicationExists()), ::testing::ExitedWithCode(0), "");
}

TEST_F(MainLoopLifetime, AfterTheLoopEndsQueuedAndLaterStepsAreDropped) {
  EXPECT_EXIT(std::exit(PostAroundTheEndOfTheLoop()), ::testing::ExitedWithCode(0), "");
}

TEST_F(MainLoopLifetime, MainLoopEndedDropsWithoutAnApplication) {
  EXPECT_EXIT(std::exit(EndWithoutAnApplication()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
