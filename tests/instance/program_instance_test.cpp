// The real program as a single instance: started twice, the second start ends at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/ci_skip.h"
#include "tests/support/e2e_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the built program as child processes in a private session folder and checks that a second
// start ends by itself while the first goes on. Children of one test get the same environment, so
// they meet in the same session; the caller picks only the folder of scanner sources. A test first
// waits for a sign that the first start is up, either its listener socket or its start-up box,
// because otherwise the two starts would race. Build and source folders come from environment
// variables, with the current folder as the default.
std::string Dir(const char* var) {
  const char* v = std::getenv(var);
  return v ? v : ".";
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    program = Dir("QUORVIX_BUILD_DIR") + "/QuorvixServer";
    if (!fs::exists(program)) QUORVIX_SKIP_UNLESS_CI("the program is not built: " << program);
    ::chmod(session.Path().c_str(), 0700);
  }
  // Home, runtime folder and registry hives all lie under the session folder, so successive starts
  // in one test share them while another test begins with its own.
  std::unique_ptr<testsupport::ChildProcess> Start(const std::string& sources) {
    auto p = std::make_unique<testsupport::ChildProcess>();
    const std::map<std::string, std::string> env{
        {"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", session.Path()},
        {"HOME", session.Path()},         {"REGISTRY_HIVES_DIR", session.Sub("registry")},
        {"TWAIN_SOURCES_DIR", sources},   {"PATH", "/usr/bin:/bin"}};
    EXPECT_EQ(p->Start({program}, env, session.Path()), "");
    return p;
  }
  std::string Shipped() const { return Dir("QUORVIX_SOURCE_DIR") + "/resources/scanner"; }
  // The program listens for restore requests once its application object is up.
  bool WaitForListener(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : fs::directory_iterator(session.Path())) {
        // rfind with position 0 can match only at the start, so this is a prefix test:
        // "wnd-1.sock" passes, "my-wnd-1" does not. Any such entry counts, whoever made it, so a
        // left-over one would end the wait at once.
        if (e.path().filename().string().rfind("wnd-", 0) == 0) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void ExpectSecondStartEnds(const std::string& sources) {
    auto second = Start(sources);
    const auto code = second->WaitForExit(10s);
    ASSERT_TRUE(code.has_value()) << "the second start did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(second->StdoutLines().empty()) << second->Transcript();
    EXPECT_TRUE(second->StderrLines().empty()) << second->Transcript();
  }
  static void Stop(testsupport::ChildProcess& p) {
    p.Signal(SIGTERM);
    const auto code = p.WaitForExit(15s);
    ASSERT_TRUE(code.has_value()) << p.Transcript();
    EXPECT_EQ(*code, 0) << p.Transcript();
  }
  std::string program;
  testsupport::ScopedTempDir session{"qvx-prog"};
};

TEST_F(Program, ASecondStartEndsAndTheNextStartAfterTheFirstRuns) {
  auto first = Start(Shipped());
  ASSERT_TRUE(WaitForListener(10s)) << first->Transcript();
  ExpectSecondStartEnds(Shipped());
  // No exit code after 500 ms means that the process is still running: the second start has not
  // ended the first.
  EXPECT_FALSE(first->WaitForExit(500ms).has_value()) << first->Transcript();
  Stop(*first);
  auto next = Start(Shipped());
  ASSERT_TRUE(WaitForListener(10s)) << next->Transcript();
  EXPECT_FALSE(next->WaitForExit(500ms).has_value()) << next->Transcript();
  Stop(*next);
}

// Start-up shows "No TWAIN source!" and waits for the operator; a second start is taken by
// the box's loop and changes nothing, and a close request still ends the program.
TEST_F(Program, ASecondStartDuringAStartUpBoxChangesNothing) {
  const std::string empty = session.Sub("no-sources");
  auto first = Start(empty);
  // Waits for the box's text and not for the listener, so that the second start is sure to come
  // while the box is up.
  ASSERT_TRUE(first->WaitForStderr("QuorvixServer v1.0: No TWAIN source!", 15s))
      << first->Transcript();
  ExpectSecondStartEnds(empty);
  EXPECT_FALSE(first->WaitForExit(500ms).has_value()) << first->Transcript();
  Stop(*first);
}

}  // namespace
