// TThread: suspended start, the body's end, and when an object that frees itself is released.
#include "platform/vcl/core/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/vcl/core/sysutils.h"
#include "tests/support/net_sockets.h"

namespace {

using nettest::WaitFor;
using std::chrono::milliseconds;

// Exercises the life of a TThread: created suspended, started by Resume, asked to end by
// Terminate, then released by itself or by its creator. With FreeOnTerminate set, the object goes
// once its body has ended and Terminate was called, whichever comes second. The probe is shared
// between test and thread object, so its flags can still be read after the object is gone. The
// last two tests work as a pair: one starts this program again as a child in which no thread can
// be created, and reads the error text the child prints.
struct Probe {
  std::atomic<bool> bodyRan{false};
  std::atomic<bool> bodyEnded{false};
  std::atomic<bool> released{false};
};

class ProbeThread : public vcl::TThread {
 public:
  using Body = std::function<void(ProbeThread&)>;
  // Passing true creates the thread suspended, which leaves time to set FreeOnTerminate before the
  // body can run.
  ProbeThread(std::shared_ptr<Probe> probe, Body body)
      : TThread(true), probe_(std::move(probe)), body_(std::move(body)) {}
  // Runs ahead of the base destructor, so a true flag says that the release has begun.
  ~ProbeThread() override { probe_->released = true; }

 protected:
  void Execute() override {
    probe_->bodyRan = true;
    // A guard object instead of a plain assignment after the call, so bodyEnded is set when the
    // body throws as well.
    struct Ended {
      Probe& p;
      ~Ended() { p.bodyEnded = true; }
    } ended{*probe_};
    // A null body is allowed and ends at once; calling an empty std::function would throw.
    if (body_) body_(*this);
  }

 private:
  std::shared_ptr<Probe> probe_;
  Body body_;
};

// Runs until asked to end (bounded, so a broken Terminate cannot hang the test).
void UntilTerminated(ProbeThread& t) {
  WaitFor([&] { return t.Terminated(); }, milliseconds(10000));
}

// The returned pointer stays valid until Terminate is called; after that the object may be gone at
// any moment.
ProbeThread* StartFreeing(std::shared_ptr<Probe> probe, ProbeThread::Body body) {
  auto* t = new ProbeThread(std::move(probe), std::move(body));
  t->FreeOnTerminate = true;
  t->Resume();
  return t;
}

TEST(TThread, BodyWaitsForResume) {
  auto probe = std::make_shared<Probe>();
  auto* t = new ProbeThread(probe, nullptr);
  // Gives a thread that wrongly starts by itself time to show it.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(probe->bodyRan);
  t->Resume();
  EXPECT_TRUE(WaitFor([&] { return probe->bodyEnded.load(); }));
  delete t;
}

TEST(TThread, BodyEndedFirstIsReleasedByTerminate) {
  auto probe = std::make_shared<Probe>();
  ProbeThread* t = StartFreeing(probe, nullptr);
  ASSERT_TRUE(WaitFor([&] { return probe->bodyEnded.load(); }));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(probe->released) << "released before it was asked to end";
  t->Terminate();
  // Checked without waiting: as the body is over, Terminate itself releases the object before it
  // returns, and t dangles from here on.
  EXPECT_TRUE(probe->released);
}

TEST(TThread, TerminateFirstIsReleasedWhenTheBodyEnds) {
  auto probe = std::make_shared<Probe>();
  ProbeThread* t = StartFreeing(probe, UntilTerminated);
  ASSERT_TRUE(WaitFor([&] { return probe->bodyRan.load(); }));
  EXPECT_FALSE(probe->bodyEnded);
  t->Terminate();
  EXPECT_TRUE(WaitFor([&] { return probe->released.load(); }));
  // Read after released turned true, which shows that the release did not overtake the running
  // body.
  EXPECT_TRUE(probe->bodyEnded);
}

TEST(TThread, TerminatedBeforeItStartedSkipsTheBody) {
  auto probe = std::make_shared<Probe>();
  auto* t = new ProbeThread(probe, nullptr);
  t->FreeOnTerminate = true;
  t->Terminate();
  // The thread still exists suspended, so the release has to wait for Resume, which lets it finish
  // without entering the body.
  EXPECT_FALSE(probe->released);
  t->Resume();
  EXPECT_TRUE(WaitFor([&] { return probe->released.load(); }));
  EXPECT_FALSE(probe->bodyRan);
}

TEST(TThread, ExceptionLeavingTheBodyEndsTheThreadSilently) {
  auto probe = std::make_shared<Probe>();
  // An exception that escapes a thread function would normally end the whole process; here it only
  // ends the body, and the release still waits for Terminate.
  ProbeThread* t =
      StartFreeing(probe, [](ProbeThread&) { throw std::runtime_error("body failed"); });
  ASSERT_TRUE(WaitFor([&] { return probe->bodyEnded.load(); }));
  EXPECT_FALSE(probe->released);
  t->Terminate();
  EXPECT_TRUE(probe->released);
}

TEST(TThread, WithoutFreeOnTerminateTheCreatorReleases) {
  auto probe = std::make_shared<Probe>();
  auto* t = new ProbeThread(probe, UntilTerminated);
  t->Resume();
  ASSERT_TRUE(WaitFor([&] { return probe->bodyRan.load(); }));
  t->Terminate();
  ASSERT_TRUE(WaitFor([&] { return probe->bodyEnded.load(); }));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(probe->released);
  // Without FreeOnTerminate neither the body's end nor Terminate releases the object, so the test
  // must delete it.
  delete t;
  EXPECT_TRUE(probe->released);
}

TEST(TThread, ReleasingANeverStartedThreadDoesNotHang) {
  auto probe = std::make_shared<Probe>();
  // The destructor has to finish off a thread that is still suspended, without running its body.
  delete new ProbeThread(probe, nullptr);
  EXPECT_TRUE(probe->released);
  EXPECT_FALSE(probe->bodyRan);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces sanitizers through these macros, Clang through __has_feature, so both forms are
// checked.
#define QUORVIX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVIX_SANITIZED 1
#endif
#endif

constexpr const char* kLimitChildEnv = "QUORVIX_THREAD_LIMIT_CHILD";

// Runs in a fresh copy of this program (no thread stacks cached yet) whose address space is
// nearly used up, so no thread stack can be made; prints what the constructor raised.
TEST(TThreadChild, DISABLED_CreateUnderAddressSpaceLimit) {
  // Keeps the address space limit out of a normal run that merely enables disabled tests, since
  // the limit would stay for the rest of the process.
  if (std::getenv(kLimitChildEnv) == nullptr) GTEST_SKIP() << "runs only as the child below";
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    // The first field of statm is the total virtual size in pages.
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  rlimit limit{};
  // Current size plus 1 MiB: 5000 pages of 4096 bytes give 20480000 + 1048576 = 21528576. That
  // leaves room for small allocations but not for a usual thread stack of several MiB.
  limit.rlim_cur = limit.rlim_max =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
  std::string message = "no error";
  try {
    ProbeThread t(std::make_shared<Probe>(), nullptr);
  } catch (const vcl::EThread& e) {
    message = e.Message;
  }
  // The brackets let the parent cut the message out of the test runner's other output.
  std::printf("RAISED[%s]\n", message.c_str());
}

TEST(TThread, CreationFailureRaisesEThread) {
#ifdef QUORVIX_SANITIZED
  GTEST_SKIP() << "sanitizers reserve address space; the limit trick does not apply";
#endif
  // The path names this process by its id because /proc/self would mean whichever process resolves
  // it, here the timeout tool. That tool also ends a hanging child after 30 seconds.
  std::string command = std::string(kLimitChildEnv) + "=1 timeout 30 /proc/" +
                        std::to_string(::getpid()) +
                        "/exe --gtest_also_run_disabled_tests "
                        "--gtest_filter=TThreadChild.DISABLED_CreateUnderAddressSpaceLimit 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, child) != nullptr) out += buffer;
  ::pclose(child);
  auto start = out.find("RAISED[");
  ASSERT_NE(start, std::string::npos) << out;
  // The 7 is the length of "RAISED[". For "RAISED[abc]" at 0 the bracket is found at 10, and 10 -
  // 0 - 7 gives the 3 characters of the message.
  std::string message = out.substr(start + 7, out.find(']', start) - start - 7);
  EXPECT_EQ(message.rfind("Thread creation error: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("Thread creation error: ").size()) << "the system's text";
}

}  // namespace
