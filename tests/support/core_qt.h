// Test helpers for code that runs on the main thread's event loop (Qt's).
//
//   EnsureQtApplication()      Makes a QCoreApplication on the calling thread, unless an
//                              application object exists already (a window test that made its
//                              own QApplication keeps it). Call it on the test program's main
//                              thread, first thing in a fixture; the object lives until exit.
//   PumpUntil(pred, timeout)   Processes the main thread's events (posted steps, timers) until
//                              pred() holds or the time is up; returns pred(). Main thread.
//   PumpFor(duration)          Processes events for that long. Main thread.
//   QtApplicationTest          A gtest fixture whose SetUp calls EnsureQtApplication.
//
// Example:
//   TEST_F(QtApplicationTest, LineArrives) {
//     std::thread([] { scanserver::AddLogLine("x"); }).join();
//     ASSERT_TRUE(testsupport::PumpUntil([&] { return !lines.empty(); }));
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace testsupport {

void EnsureQtApplication();

bool PumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

void PumpFor(std::chrono::milliseconds duration);

class QtApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureQtApplication(); }
};

}  // namespace testsupport
