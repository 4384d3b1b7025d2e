// Several real processes started through the entry rule: one runs, a second start brings it
// back and ends with exit code 0 without a window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/ci_skip.h"
#include "tests/support/e2e_process.h"

namespace {

using namespace std::chrono_literals;

std::string Helper() {
  const char* build = std::getenv("QUORVIX_BUILD_DIR");
  return std::string(build ? build : ".") + "/instance_helper";
}

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(session.Path().c_str(), 0700);
    struct stat st {};
    if (::stat(Helper().c_str(), &st) != 0)
      QUORVIX_SKIP_UNLESS_CI("no helper program at " << Helper());
  }
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> env{{"QT_QPA_PLATFORM", "offscreen"},
                                           {"XDG_RUNTIME_DIR", session.Path()},
                                           {"HOME", session.Path()}};
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  }
  std::unique_ptr<testsupport::ChildProcess> Start(std::map<std::string, std::string> extra = {}) {
    auto p = std::make_unique<testsupport::ChildProcess>();
    const std::string err = p->Start({Helper()}, Env(std::move(extra)), session.Path());
    EXPECT_EQ(err, "");
    return p;
  }
  // A started instance that runs its loop.
  std::unique_ptr<testsupport::ChildProcess> StartRunning(
      std::map<std::string, std::string> extra = {}) {
    auto p = Start(std::move(extra));
    EXPECT_TRUE(p->WaitForStdout("ready", 10s)) << p->Transcript();
    return p;
  }
  // A second start: it ends at once, with code 0, without showing or printing anything.
  void ExpectSecondStartEnds() {
    auto second = Start();
    const auto code = second->WaitForExit(10s);
    ASSERT_TRUE(code.has_value()) << "the second start did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(second->StdoutLines().empty()) << second->Transcript();
    EXPECT_TRUE(second->StderrLines().empty()) << second->Transcript();
  }
  static void Stop(testsupport::ChildProcess& p, int sig = SIGTERM) {
    p.Signal(sig);
    const auto code = p.WaitForExit(10s);
    ASSERT_TRUE(code.has_value()) << p.Transcript();
    EXPECT_EQ(*code, 0) << p.Transcript();
  }
  testsupport::ScopedTempDir session{"qvx-inst"};
};

struct RestoreCase {
  const char* name;
  std::map<std::string, std::string> env;
};
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class SecondStart : public Instances, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(SecondStart, BringsTheFirstBackAndEnds) {
  auto first = StartRunning(GetParam().env);
  ExpectSecondStartEnds();
  EXPECT_TRUE(first->WaitForStdout("restore visible=1 minimized=0 main=1", 10s))
      << first->Transcript();
  Stop(*first);
  EXPECT_TRUE(first->WaitForStdout("closing", 1s));
}

INSTANTIATE_TEST_SUITE_P(
    States, SecondStart,
    ::testing::Values(RestoreCase{"Shown", {}},
                      RestoreCase{"InTheNotificationArea", {{"QVX_HELPER_START", "minimized"}}},
                      RestoreCase{"ShowingAMessageBox", {{"QVX_HELPER_MODAL", "message"}}},
                      RestoreCase{"ShowingAbout", {{"QVX_HELPER_MODAL", "about"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Instances, TheModalWindowStaysOpenWhileTheFirstComesBack) {
  auto first = StartRunning({{"QVX_HELPER_START", "minimized"}, {"QVX_HELPER_MODAL", "about"}});
  ExpectSecondStartEnds();
  EXPECT_TRUE(first->WaitForStdout("restore visible=1 minimized=0 main=1 modal=1", 10s))
      << first->Transcript();
  Stop(*first);
}

// The error box runs a loop of its own that does not pass the watch: the request is lost.
TEST_F(Instances, ARequestWhileTheErrorBoxIsUpHasNoEffect) {
  auto first = StartRunning({{"QVX_HELPER_MODAL", "error"}});
  ASSERT_TRUE(first->WaitForStderr("QuorvixServer v1.0: Scanner error !!", 10s));
  ExpectSecondStartEnds();
  EXPECT_FALSE(first->WaitForStdout("restore", 1s)) << first->Transcript();
  Stop(*first);
}

// A request taken during start-up's message box finds no main window yet: nothing happens.
TEST_F(Instances, ARequestDuringStartUpChangesNoWindow) {
  auto first = Start({{"QVX_HELPER_STARTUP_BOX", "1"}});
  ASSERT_TRUE(first->WaitForStderr("QuorvixServer v1.0: No TWAIN source!", 10s))
      << first->Transcript();
  ExpectSecondStartEnds();
  EXPECT_TRUE(first->WaitForStdout("restore visible=0 minimized=0 main=0", 10s))
      << first->Transcript();
  Stop(*first);  // the close request ends the box, and the program
}

TEST_F(Instances, AfterTheFirstEndsTheNextStartRuns) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto first = StartRunning();
    Stop(*first, sig);
    EXPECT_TRUE(first->WaitForStdout("closing", 1s)) << sig;
  }
  auto next = StartRunning();
  ExpectSecondStartEnds();
  Stop(*next);
}

TEST_F(Instances, AProgramThatDiedLeavesNothingThatBlocks) {
  auto first = StartRunning();
  first->Signal(SIGKILL);
  ASSERT_TRUE(first->WaitForExit(10s).has_value());
  auto next = StartRunning();  // the lock file and the socket of the dead one are still there
  ExpectSecondStartEnds();
  EXPECT_TRUE(next->WaitForStdout("restore visible=1", 10s)) << next->Transcript();
  Stop(*next);
}

// A mutex that cannot be made counts as another instance that holds it.
TEST_F(Instances, AStartThatCannotMakeTheMutexEndsAsASecondStartDoes) {
  std::filesystem::create_directory(session.Path() + "/MutexQuorvixServer");
  ExpectSecondStartEnds();
}

TEST_F(Instances, StartsAtTheSameMomentGiveExactlyOneRunningInstance) {
  constexpr int kStarts = 6;
  std::vector<std::unique_ptr<testsupport::ChildProcess>> starts;
  for (int i = 0; i < kStarts; ++i) starts.push_back(Start());
  int ended = 0;
  testsupport::ChildProcess* running = nullptr;
  for (auto& p : starts) {
    if (auto code = p->WaitForExit(3s)) {
      EXPECT_EQ(*code, 0);
      ++ended;
    } else {
      running = p.get();
    }
  }
  EXPECT_EQ(ended, kStarts - 1);
  ASSERT_NE(running, nullptr);
  EXPECT_TRUE(running->WaitForStdout("ready", 10s));
  Stop(*running);
}

}  // namespace
