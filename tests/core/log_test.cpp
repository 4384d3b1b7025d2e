// AddLogLine: the stamp of the call, the main thread's hand-over, standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/sysutils.h"
#include "station/core/scanserver_log.h"
#include "tests/support/core_qt.h"
#include "tests/support/core_state.h"

namespace {

using testsupport::PumpUntil;

// These tests follow a log line from AddLogLine to the sink and to standard output. On the main
// thread the line arrives at once; from another thread it waits in the main thread's queue, so a
// test must pump events or run the queued steps before it looks. The sink and the standard output
// switch outlive a single call, so tests that turn the switch off turn it on again. GoneReader
// supplies the broken pipe for the tests on lost readers.
class ActivityLog : public testsupport::QtApplicationTest {
 protected:
  testsupport::ScopedRegional regional_;
};

TEST_F(ActivityLog, OnTheMainThreadTheLineIsAppendedAtOnce) {
  testsupport::LogCapture log;
  // The stamp shows whole seconds, so the clock may tick during the call. Taking the text on both
  // sides and accepting either keeps the test steady.
  const std::string before = vcl::DateTimeToStr(vcl::Now());
  scanserver::AddLogLine("Server started");
  const std::string after = vcl::DateTimeToStr(vcl::Now());
  ASSERT_EQ(log.Lines().size(), 1u);  // no pumping needed
  const std::string& line = log.Lines()[0];
  EXPECT_TRUE(line == before + " Server started" || line == after + " Server started") << line;
}

TEST_F(ActivityLog, AnEmptyMessageStillGivesALine) {
  testsupport::LogCapture log;
  const std::string stamp = vcl::DateTimeToStr(vcl::Now());
  scanserver::AddLogLine("");
  ASSERT_EQ(log.Lines().size(), 1u);
  // With nothing after it, the line is the stamp and its separating space, one character longer
  // than the stamp alone.
  EXPECT_EQ(log.Lines()[0].back(), ' ');
  EXPECT_EQ(log.Lines()[0].size(), stamp.size() + 1);
}

TEST_F(ActivityLog, FromAnotherThreadTheMainThreadAppendsLinesStampedAtTheCall) {
  testsupport::LogCapture log;
  std::string before, after;
  std::thread([&] {
    before = vcl::DateTimeToStr(vcl::Now());
    scanserver::AddLogLine("first");
    scanserver::AddLogLine("second");
    after = vcl::DateTimeToStr(vcl::Now());
  }).join();  // the thread ends at once; its lines still arrive
  // The thread has been joined, but the main thread has not pumped yet, so both lines must still
  // be waiting.
  EXPECT_TRUE(log.Lines().empty());
  // Waiting over a second makes the clock text differ from the one at the call. A stamp taken when
  // the line is appended would then match neither bound.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the clock moves on
  ASSERT_TRUE(PumpUntil([&] { return log.Lines().size() == 2; }));
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"first", "second"}));
  for (const std::string& line : log.Lines()) {
    // The stamp itself has a space between date and time, so the cut is made at the last space.
    // This works because neither message contains one.
    const std::string stamp = line.substr(0, line.rfind(' '));
    EXPECT_TRUE(stamp == before || stamp == after)
        << line << " not in [" << before << ", " << after << "]";
  }
}

TEST_F(ActivityLog, LinesAlsoGoToStandardOutput) {
  scanserver::SetLogSink(nullptr);
  ::testing::internal::CaptureStdout();
  scanserver::AddLogLine("Search from :127.0.0.1");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_NE(out.find(" Search from :127.0.0.1\n"), std::string::npos) << out;
  // The first line break found is also the last character, so there is exactly one.
  EXPECT_EQ(out.find('\n'), out.size() - 1);  // one line
  scanserver::SetLogToStdout(false);
  ::testing::internal::CaptureStdout();
  scanserver::AddLogLine("quiet");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Later tests read captured standard output, so the switch must be on again before this one
  // ends.
  scanserver::SetLogToStdout(true);
}

// Standard output and standard error turned into a pipe whose reader has gone, with SIGPIPE
// counted instead of ending the test program.
class GoneReader {
 public:
  // Closing the read end makes every write to the pipe fail with EPIPE and raise SIGPIPE. The
  // flush comes before the descriptor is swapped, so text already buffered still reaches the old
  // target. If no pipe can be made, saved_ stays -1 and Ready() reports false.
  explicit GoneReader(int fd) : fd_(fd) {
    int p[2];
    if (::pipe(p) != 0) return;
    ::close(p[0]);
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    ::dup2(p[1], fd_);
    ::close(p[1]);
    struct sigaction sa {};
    // A signal handler must be a plain function pointer, so the lambda captures nothing and the
    // counter is static.
    sa.sa_handler = [](int) { raised.fetch_add(1); };
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, &old_);
    raised.store(0);
  }
  ~GoneReader() {
    // Text still buffered is pushed into the broken pipe while the counting handler is in place.
    // Left until later, it would come out on the restored descriptor.
    std::fflush(nullptr);
    ::sigaction(SIGPIPE, &old_, nullptr);
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    // A failed write leaves the stream's error flag set even after the descriptor is back, so it
    // is cleared for the next user.
    std::clearerr(fd_ == 1 ? stdout : stderr);
  }
  // A copy would restore and close the same saved descriptor a second time.
  GoneReader(const GoneReader&) = delete;
  GoneReader& operator=(const GoneReader&) = delete;
  bool Ready() const { return saved_ >= 0; }

  static inline std::atomic<int> raised{0};  // lock-free, so safe in a handler

 private:
  int fd_;
  int saved_ = -1;
  struct sigaction old_ {};
};

TEST_F(ActivityLog, AStandardOutputWithoutReaderDoesNotEndTheProgram) {
  scanserver::SetLogSink(nullptr);
  {
    GoneReader gone(1);
    ASSERT_TRUE(gone.Ready());
    scanserver::AddLogLine("Server started");
    scanserver::AddLogLine("Server stopped");
    // The handler would swallow a signal and let the program go on, so the count must be zero to
    // show that none was raised at all.
    EXPECT_EQ(GoneReader::raised.load(), 0);
  }
  ::testing::internal::CaptureStdout();  // and later lines still reach a reader
  scanserver::AddLogLine("Search from :127.0.0.1");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(" Search from :127.0.0.1\n"),
            std::string::npos);
}

TEST(DefaultExceptionHandlingOutput, AStandardErrorWithoutReaderDoesNotEndTheProgram) {
  vcl::SetExceptionHandler(nullptr);
  GoneReader gone(2);
  ASSERT_TRUE(gone.Ready());
  vcl::HandleException(std::make_exception_ptr(vcl::Exception("Scanner error !!")));
  EXPECT_EQ(GoneReader::raised.load(), 0);
}

// Lines and other steps of one thread, many turns' worth: the main thread takes them in the
// order they were handed over, whatever it batches.
TEST_F(ActivityLog, LinesKeepTheirPlaceAmongOtherPostedSteps) {
  std::vector<std::string> seen;  // main thread
  scanserver::SetLogToStdout(false);
  // The sink keeps only the word after the last space, so lines and steps land in one list and can
  // be compared by position. It refers to the local list and must be removed before the test
  // returns.
  scanserver::SetLogSink(
      [&](const std::string& line) { seen.push_back(line.substr(line.rfind(' ') + 1)); });
  constexpr int kRounds = 5000;
  std::vector<std::string> expected;
  std::thread([&] {
    for (int i = 0; i < kRounds; ++i) {
      scanserver::AddLogLine("line" + std::to_string(i));
      if (i % 3 == 0)
        scanserver::PostToMainThread([&seen, i] { seen.push_back("step" + std::to_string(i)); });
    }
  }).join();
  for (int i = 0; i < kRounds; ++i) {
    expected.push_back("line" + std::to_string(i));
    if (i % 3 == 0) expected.push_back("step" + std::to_string(i));
  }
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == expected.size(); }, std::chrono::seconds(30)));
  scanserver::SetLogSink(nullptr);
  scanserver::SetLogToStdout(true);
  EXPECT_EQ(seen, expected);
}

TEST_F(ActivityLog, StandardOutputGetsLongAndEightBitLinesByteForByte) {
  scanserver::SetLogSink(nullptr);
  std::string bytes;
  for (int c = 0; c < 256; ++c)
    if (c != '\n') bytes.push_back(static_cast<char>(c));
  const std::string longLine(20000, 'L');
  for (const std::string& message : {bytes, longLine}) {
    ::testing::internal::CaptureStdout();
    // Logging from another thread sends the line through the queue, so the queue must be run
    // before the capture is read.
    std::thread([&] { scanserver::AddLogLine(message); }).join();
    vcl::RunQueuedSteps();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // This makes sure something stands before the message, and keeps the subtraction in the next
    // check from going below zero.
    ASSERT_GT(out.size(), message.size() + 1);
    EXPECT_EQ(out.substr(out.size() - message.size() - 1), message + "\n");
  }
}

TEST_F(ActivityLog, PostToMainThreadRunsTheStepThere) {
  bool onMain = false, ran = false;
  std::thread([&] {
    scanserver::PostToMainThread([&] {
      onMain = vcl::IsMainThread();
      ran = true;
    });
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return ran; }));
  EXPECT_TRUE(onMain);
}

}  // namespace
