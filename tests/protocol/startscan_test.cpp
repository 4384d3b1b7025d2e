// STARTSCAN: the new job, its id, the stored request and what goes to the main thread.
#include <gtest/gtest.h>

#include "platform/vcl/core/sysutils.h"
#include "tests/protocol/protocol_fixture.h"

namespace prototest {
namespace {

// Follows a STARTSCAN from the reply to its two kinds of effect. The job's flags, id and request
// fields are in place when the client has its answer, while the log line and the timer changes
// wait in the main-thread queue. Tests that look between the two use Talk and run the queue
// themselves; the others use Request. Request3 reads the stored fields back.
class StartScan : public ProtocolTest {
 protected:
  static void Request3(std::int32_t& res, std::string& area, std::string& mode) {
    // One lock covers all three reads, so the values belong to the same request.
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    res = scanserver::ScanResolution;
    area = scanserver::ScanAreaText;
    mode = scanserver::ScanModeText;
  }
};

TEST_F(StartScan, OpensTheJobAndAnswersItsId) {
  // Starts from a finished job with both result flags set and an old id, so the checks below prove
  // that each of them was replaced.
  SetJob(false, true, true, 1.0);
  // The id is the start time as a date number, so it must lie between clock readings taken before
  // and after the exchange.
  const vcl::TDateTime before = vcl::Now();
  const Exchange ex = Talk(port_, "STARTSCAN;300;0|0|8.5|11;ff\r\n");
  const vcl::TDateTime after = vcl::Now();
  ASSERT_TRUE(ex.closed);
  double id = 0;
  {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    EXPECT_TRUE(scanserver::ScannerBusy);
    EXPECT_FALSE(scanserver::ImageReady);
    EXPECT_FALSE(scanserver::ScanFailed);
    id = scanserver::ScanId;
  }
  EXPECT_GE(id, before);
  EXPECT_LE(id, after);
  EXPECT_EQ(ex.received, "OK;" + vcl::FloatToStr(id) + "\r\n");
  std::int32_t res = 0;
  std::string area, mode;
  Request3(res, area, mode);
  EXPECT_EQ(res, 300);
  EXPECT_EQ(area, "0|0|8.5|11");
  EXPECT_EQ(mode, "FF");  // the line is upper-cased as a whole
  // The same id polls as WAIT.
  EXPECT_EQ(Request("GETIMAGE;" + vcl::FloatToStr(id) + "\r\n").received, "WAIT\r\n");
}

TEST_F(StartScan, PostsTheLogLineThenTheScanStartAfterStoppingAnOldClientTimer) {
  timer2_->SetEnabled(true);  // left running by an earlier job
  std::vector<std::string> seen;
  // The sink notes both timers at the instant the line is logged. "Scan started...127.0.0.1" is
  // cut after its last blank to "started...127.0.0.1". The expected " not armed" with no " timer2"
  // after it proves the order: old client timer stopped, line logged, scan timer started.
  scanserver::SetLogSink([&](const std::string& line) {
    seen.push_back(line.substr(line.rfind(' ') + 1) +
                   (timer1_->Enabled() ? " armed" : " not armed") +
                   (timer2_->Enabled() ? " timer2" : ""));
  });
  const Exchange ex = Talk(port_, "STARTSCAN;300;0|0|8.5|11;FF\r\n");
  ASSERT_EQ(ex.received.substr(0, 3), "OK;");
  EXPECT_FALSE(timer1_->Enabled());  // nothing runs before the main thread gets to it
  vcl::RunQueuedSteps();
  EXPECT_EQ(seen, (std::vector<std::string>{"started...127.0.0.1 not armed"}));
  EXPECT_TRUE(timer1_->Enabled());
  EXPECT_FALSE(timer2_->Enabled());
}

TEST_F(StartScan, ResolutionFieldByTheIntegerRule) {
  // Leading blanks, a plus sign and the hex prefixes $, 0x and x are accepted: $12C is 256 + 32 +
  // 12 = 300. A trailing blank, a fraction, text, an empty field or 2147483648, one above the
  // 32-bit maximum, falls back to 100. Zero and negative numbers are stored as they are, and
  // $FFFFFFFF wraps to -1.
  const struct {
    const char* field;
    std::int32_t stored;
  } cases[] = {{"300", 300},      {"  300", 300}, {"+300", 300},       {"$12C", 300},
               {"0x12c", 300},    {"x12c", 300},  {"300 ", 100},       {"300.0", 100},
               {"abc", 100},      {"", 100},      {"2147483648", 100}, {"-5", -5},
               {"$FFFFFFFF", -1}, {"0", 0}};
  for (const auto& c : cases) {
    // The previous round left its job open; without this reset the next STARTSCAN would get BUSY.
    SetJob(false, false, false);
    const Exchange ex = Request(std::string("STARTSCAN;") + c.field + ";1|2|3|4;X\r\n");
    ASSERT_EQ(ex.received.substr(0, 3), "OK;") << c.field;
    std::int32_t res = 0;
    std::string area, mode;
    Request3(res, area, mode);
    EXPECT_EQ(res, c.stored) << '"' << c.field << '"';
    EXPECT_EQ(area, "1|2|3|4");
    EXPECT_EQ(mode, "X");
  }
}

TEST_F(StartScan, WithoutFieldsTheJobOpensWithDefaults) {
  const Exchange ex = Request("startscan\n");
  EXPECT_EQ(ex.received.substr(0, 3), "OK;");
  EXPECT_EQ(ex.received.substr(ex.received.size() - 2), "\r\n");
  std::int32_t res = 0;
  // Filled beforehand, so the empty strings checked below must come from the stored request.
  std::string area = "x", mode = "x";
  Request3(res, area, mode);
  EXPECT_EQ(res, 100);
  EXPECT_EQ(area, "");
  EXPECT_EQ(mode, "");
  EXPECT_EQ(Log(), (std::vector<std::string>{"Scan started...127.0.0.1"}));
  EXPECT_TRUE(timer1_->Enabled());
}

TEST_F(StartScan, BusyLeavesTheOpenJobAsItWas) {
  SetJob(true, false, false);
  {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    scanserver::ScanResolution = 600;
    scanserver::ScanAreaText = "0|0|1|1";
    scanserver::ScanModeText = "FF";
  }
  EXPECT_EQ(Request("STARTSCAN;75;0|0|8.5|11;RGB\r\n").received, "BUSY\r\n");
  std::int32_t res = 0;
  std::string area, mode;
  Request3(res, area, mode);
  EXPECT_EQ(res, 600);
  EXPECT_EQ(area, "0|0|1|1");
  EXPECT_EQ(mode, "FF");
  // Taken only after the exchange: the handler needs the same lock and would wait for it forever.
  std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
  EXPECT_EQ(scanserver::ScanId, kJobId);
  EXPECT_FALSE(timer1_->Enabled());
}

TEST_F(StartScan, LogLinesOfSuccessiveRequestsReachTheMainThreadInOrder) {
  Request("GETPAR\n");
  const Exchange opened = Request("STARTSCAN;300;0|0|8.5|11;FF\n");
  // Drops "OK;" in front and CR LF at the end, 3 + 2 = 5 characters, leaving the id for the poll
  // below.
  const std::string id = opened.received.substr(3, opened.received.size() - 5);
  Request("STARTSCAN\n");
  Request("GETIMAGE;" + id + "\n");
  Request("nonsense\n");
  EXPECT_EQ(Log(), (std::vector<std::string>{"Getting scanner parameters127.0.0.1",
                                             "Scan started...127.0.0.1",
                                             "Scan does not start...server is busy...127.0.0.1",
                                             "Wait...scanning is not complete...127.0.0.1",
                                             "Bad params: \"NONSENSE\" from: 127.0.0.1"}));
}

}  // namespace
}  // namespace prototest
