// The network service on the real ports 395 and 396, inside a network namespace that a
// child copy of this program makes for itself (root only).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "network/netth.h"
#include "platform/vcl/core/mainthread.h"
#include "station/core/scanjob.h"
#include "tests/network_e2e/client_run.h"
#include "tests/support/ci_skip.h"
#include "tests/support/core_qt.h"
#include "tests/support/core_state.h"
#include "tests/support/e2e_netns.h"
#include "tests/support/net_sockets.h"

namespace nete2e {
namespace {

using std::chrono::milliseconds;
using testsupport::PumpUntil;

// The parent sets this variable in the child's command line. Its presence tells the child test
// that it may run.
constexpr const char* kChildEnv = "QUORVIX_NETNS_CHILD";
constexpr const char* kPassed = "NETNS-CHECKS-PASSED";
// The length has to be given: the first byte is zero, so a string built from the bare literal
// would end there and the search would be an empty datagram.
const std::string kSearch("\x00\x10\x70\x60", 4);

// TCP and UDP must both answer on 395. While only one of them is up, Open and Closed are both
// false, so waiting for either one waits for both listeners to change.
bool Open() { return nettest::CanConnect(395) && nettest::UdpListening(395); }
bool Closed() { return !nettest::CanConnect(395) && !nettest::UdpListening(395); }

// A search from `from` (a socket bound to 127.0.0.1:port); the reply that reaches `at`.
std::optional<nettest::UdpPeer::Datagram> Search(nettest::UdpPeer& from, nettest::UdpPeer& at) {
  from.SendTo(395, kSearch);
  std::optional<nettest::UdpPeer::Datagram> got;
  // The receive has a zero timeout so that it does not hold up the pumping between tries. The
  // search is sent only once; if no reply comes before PumpUntil gives up, the result is empty.
  PumpUntil([&] {
    if (!got) got = at.Receive(milliseconds(0));
    return got.has_value();
  });
  return got;
}

TEST(NetNamespaceChild, DISABLED_RealPorts) {
  // The DISABLED_ prefix keeps this test out of ordinary runs. The variable also stops it when
  // someone runs the disabled tests by hand, where it would move the whole test process into
  // another namespace.
  if (std::getenv(kChildEnv) == nullptr) GTEST_SKIP() << "runs only as the child below";
  // First, while this process has a single thread: every later thread lives in it too.
  ASSERT_EQ(testsupport::EnterPrivateNetworkNamespace(), "");
  testsupport::EnsureQtApplication();
  testsupport::ScopedRegional regional;
  testsupport::ScopedScanState state;
  testsupport::LogCapture log;
  {
    // These texts come back in both the getpar answer and the search reply. They are set under the
    // job lock, before the service thread exists.
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::ServerDescription = "Office";
    scanserver::SourceProductName = "Flatbed A4";
  }
  netth::net* thread = netth::net::Create();
  // Without this pause the check could pass merely because the new thread had not run yet.
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_TRUE(Closed()) << "open before the flag was set";

  scanserver::ServerRunning = true;
  ASSERT_TRUE(nettest::WaitFor(Open, milliseconds(2000)));

  ClientResult par = RunClient({"--port", "395", "getpar"});
  EXPECT_EQ(par.exitCode, 0) << par.err;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // leaves the rest of the answer open.
  EXPECT_EQ(par.out.rfind("OK;Office (Flatbed A4);", 0), 0u) << par.out;

  nettest::UdpPeer at396(396);
  ASSERT_TRUE(at396.ok());
  auto reply = Search(at396, at396);
  ASSERT_TRUE(reply) << "a searcher on port 396 gets no answer";
  // 4 header bytes, 6 for Office, 2 spaces and 12 for the name in brackets make 24. The search
  // reply has two spaces where the getpar answer has one.
  EXPECT_EQ(reply->bytes, std::string("\x99\x10\x70\x60Office  (Flatbed A4)", 24));
  EXPECT_NE(reply->fromPort, 395) << "answered from a fresh socket";

  nettest::UdpPeer at5000(5000);
  ASSERT_TRUE(at5000.ok());
  EXPECT_TRUE(Search(at5000, at396)) << "a searcher on port 5000 is answered at its port 396";
  // The reply goes to port 396 whatever port the search came from, so the sending socket must stay
  // empty.
  EXPECT_FALSE(at5000.Receive(milliseconds(100)));

  scanserver::ServerRunning = false;
  EXPECT_TRUE(nettest::WaitFor(Closed, milliseconds(2000)));
  thread->Terminate();
  PumpUntil([] { return false; }, milliseconds(300));  // the body ends within a pass
  EXPECT_TRUE(Closed());
  // A skipped test also exits with 0, so the parent needs this line as proof that the checks ran
  // to the end and held.
  if (!::testing::Test::HasFailure()) std::printf("%s\n", kPassed);
}

TEST(NetNamespace, ServiceOnTheRealPorts) {
  if (!testsupport::RunningAsRoot())
    QUORVIX_SKIP_UNLESS_CI("needs root: a network namespace of its own and the ports 395 and 396");
  // The path uses this process's own number because /proc/self/exe would be resolved by timeout
  // and name that program instead. The shell hands the variable on through timeout, which ends a
  // hung child after 120 seconds with a nonzero status.
  std::string command = std::string(kChildEnv) + "=1 timeout 120 /proc/" +
                        std::to_string(::getpid()) +
                        "/exe --gtest_also_run_disabled_tests "
                        "--gtest_filter=NetNamespaceChild.DISABLED_RealPorts 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, child)) > 0) out.append(buffer, n);
  // The output is read to its end first; a child blocked on a full pipe would never exit, and
  // pclose waits for that exit.
  int status = ::pclose(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find(kPassed), std::string::npos) << out;
}

}  // namespace
}  // namespace nete2e
