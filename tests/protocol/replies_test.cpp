// Every row of the protocol: the reply bytes, the close, the log lines and the state after.
#include <gtest/gtest.h>

#include "tests/protocol/protocol_fixture.h"

namespace prototest {
namespace {

// Checks replies as a table: each row gives the job state before, the request bytes, the exact
// reply, the log lines added and the busy flag afterwards. One test walks the rows against a
// single running server, writing the state anew before each request, so rows don't depend on their
// order. The separate tests below cover what a row can't express: number formatting under another
// decimal separator, and the moment at which the client timer is stopped. Scan state is shared
// with the connection threads and is set under ScanJobLock.
struct Job {
  bool busy, ready, failed;
  double id;
};
const Job kNoJob{false, false, false, 0};
const Job kScanning{true, false, false, kJobId};
const Job kFailed{true, false, true, kJobId};
// Both flags set: failure must win over readiness, so the expected reply is ERRS and not TRANS.
const Job kFailedAfterImage{true, true, true, kJobId};
const Job kReady{true, true, false, kJobId};
// Closed jobs keep their id and result flags with busy off, so polls after the close still get
// TRANS or ERRS.
const Job kClosedReady{false, true, false, kJobId};
const Job kClosedFailed{false, false, true, kJobId};

// The log holds only the lines this request adds, and busyAfter is read once the queued steps have
// run.
struct RowCase {
  const char* name;
  Job job;
  std::string request;
  std::string reply;
  std::vector<std::string> log;
  bool busyAfter;
};

const std::string kId = kJobIdText;
const std::string kFrom = "127.0.0.1";

// Unknown requests are logged in upper case, and the last row shows that byte E4 and a NUL come
// through unchanged. That NUL is added as a char because one inside a literal would end the string
// there. Rows with a wrong id expect the job's own id at the end of the log line, "0" before the
// first job.
std::vector<RowCase> Rows() {
  return {
      {"getpar",
       kNoJob,
       "GETPAR\r\n",
       "OK;Office (Flatbed A4);8.5;11;75#150#300#\r\n",
       {"Getting scanner parameters" + kFrom},
       false},
      {"getpar mixed case, LF alone, more fields",
       kScanning,
       "gEtPaR;x;y\n",
       "OK;Office (Flatbed A4);8.5;11;75#150#300#\r\n",
       {"Getting scanner parameters" + kFrom},
       true},
      {"startscan busy",
       kScanning,
       "STARTSCAN;300;0|0|8.5|11;FF\r\n",
       "BUSY\r\n",
       {"Scan does not start...server is busy..." + kFrom},
       true},
      {"startscan busy after image",
       kReady,
       "startscan\n",
       "BUSY\r\n",
       {"Scan does not start...server is busy..." + kFrom},
       true},
      {"getimage failed",
       kFailed,
       "GETIMAGE;" + kId + "\r\n",
       "ERRS\r\n",
       {"Error...scanning is not complete..." + kFrom},
       false},
      {"getimage failed after an image",
       kFailedAfterImage,
       "GETIMAGE;" + kId + "\r\n",
       "ERRS\r\n",
       {"Error...scanning is not complete..." + kFrom},
       false},
      {"getimage failed again after close",
       kClosedFailed,
       "getimage;" + kId + "\n",
       "ERRS\r\n",
       {"Error...scanning is not complete..." + kFrom},
       false},
      {"getimage scanning",
       kScanning,
       "GETIMAGE;" + kId + "\r\n",
       "WAIT\r\n",
       {"Wait...scanning is not complete..." + kFrom},
       true},
      {"getimage ready", kReady, "GETIMAGE;" + kId + "\r\n", "TRANS\r\n", {}, true},
      {"getimage ready after close",
       kClosedReady,
       "GETIMAGE;" + kId + ";extra\r\n",
       "TRANS\r\n",
       {},
       false},
      {"getimage other id",
       kReady,
       "GETIMAGE;45306.57\r\n",
       "ERR\r\n",
       {"Scan ID is not valid..." + kFrom + " " + kId},
       true},
      {"getimage id with a CR left",
       kReady,
       "GETIMAGE;" + kId + "\r\r\n",
       "ERR\r\n",
       {"Scan ID is not valid..." + kFrom + " " + kId},
       true},
      {"getimage without id",
       kReady,
       "GETIMAGE\r\n",
       "ERR\r\n",
       {"Scan ID is not valid..." + kFrom + " " + kId},
       true},
      {"id 0 before the first job",
       kNoJob,
       "GETIMAGE;0\r\n",
       "WAIT\r\n",
       {"Wait...scanning is not complete..." + kFrom},
       false},
      {"other id before the first job",
       kNoJob,
       "GETIMAGE;1\r\n",
       "ERR\r\n",
       {"Scan ID is not valid..." + kFrom + " 0"},
       false},
      {"unknown word",
       kScanning,
       "hello;world\r\n",
       "ERR;Bad params\r\n",
       {"Bad params: \"HELLO;WORLD\" from: " + kFrom},
       true},
      {"blank before the word",
       kNoJob,
       " GETPAR\r\n",
       "ERR;Bad params\r\n",
       {"Bad params: \" GETPAR\" from: " + kFrom},
       false},
      {"blank after the word",
       kNoJob,
       "GETPAR \r\n",
       "ERR;Bad params\r\n",
       {"Bad params: \"GETPAR \" from: " + kFrom},
       false},
      {"second CR stays",
       kNoJob,
       "GETPAR\r\r\n",
       "ERR;Bad params\r\n",
       {"Bad params: \"GETPAR\r\" from: " + kFrom},
       false},
      {"empty line",
       kNoJob,
       "\n",
       "ERR;Bad params\r\n",
       {"Bad params: \"\" from: " + kFrom},
       false},
      {"empty line with CR",
       kNoJob,
       "\r\n",
       "ERR;Bad params\r\n",
       {"Bad params: \"\" from: " + kFrom},
       false},
      {"eight-bit bytes pass as they are",
       kNoJob,
       std::string("get\xe4") + '\0' + "par\n",
       "ERR;Bad params\r\n",
       {std::string("Bad params: \"GET\xe4") + '\0' + "PAR\" from: " + kFrom},
       false},
  };
}

class Replies : public ProtocolTest {};

TEST_F(Replies, EveryRowOfTheProtocol) {
  for (const RowCase& c : Rows()) {
    {
      // The inner block releases the lock before SetJob takes it again; std::mutex isn't
      // recursive, so holding it across that call would hang the test.
      std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
      scanserver::ServerDescription = "Office";
      scanserver::SourceProductName = "Flatbed A4";
      scanserver::PhysicalWidth = 8.5;
      scanserver::PhysicalHeight = 11;
      scanserver::ResolutionList = {"75", "150", "300"};
    }
    SetJob(c.job.busy, c.job.ready, c.job.failed, c.job.id);
    // The log keeps growing over the whole table. The size before the request marks where this
    // row's lines start, and the comparison below takes only that tail.
    const std::size_t logBefore = log_.Lines().size();
    const Exchange ex = Request(c.request);
    // A reset could cost the client a reply already sent, so an orderly close is required in every
    // row.
    EXPECT_TRUE(ex.closed && !ex.reset) << c.name;
    EXPECT_EQ(ex.received, c.reply) << c.name;
    const std::vector<std::string> all = Log();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(logBefore), all.end()),
              c.log)
        << c.name;
    EXPECT_EQ(Busy(), c.busyAfter) << c.name;
  }
}

TEST_F(Replies, ParameterReplyWithNoResolutionsEndsAfterTheHeight) {
  {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    scanserver::ServerDescription = "Office";
    scanserver::SourceProductName = "Flatbed A4";
    // 541983 / 65536 is exactly 8.2700042724609375; the reply carries 15 significant digits, hence
    // 8.27000427246094.
    scanserver::PhysicalWidth = 541983.0 / 65536.0;
    scanserver::PhysicalHeight = 11;
  }
  EXPECT_EQ(Request("GETPAR\r\n").received, "OK;Office (Flatbed A4);8.27000427246094;11;\r\n");
  // From here the decimal separator is a comma, and the width in the reply follows it:
  // 8,27000427246094. The server runs in this process and sees the same setting.
  testsupport::ScopedRegional comma(',');
  EXPECT_EQ(Request("GETPAR\n").received, "OK;Office (Flatbed A4);8,27000427246094;11;\r\n");
}

TEST_F(Replies, TransStopsTheClientTimerThroughTheMainThread) {
  SetJob(true, true, false);
  timer2_->SetEnabled(true);
  // Talk is used instead of Request because Request would run the queued steps and hide the state
  // between the reply and the stop.
  const Exchange ex = Talk(port_, "GETIMAGE;" + kId + "\r\n");
  EXPECT_EQ(ex.received, "TRANS\r\n");
  EXPECT_TRUE(timer2_->Enabled());  // the connection thread does not touch it
  vcl::RunQueuedSteps();
  EXPECT_FALSE(timer2_->Enabled());
  // Repeated: TRANS each time.
  EXPECT_EQ(Request("GETIMAGE;" + kId + "\r\n").received, "TRANS\r\n");
}

TEST_F(Replies, ErrsAndOtherAnswersLeaveTheClientTimerRunning) {
  timer2_->SetEnabled(true);
  // Ready and failed together give ERRS, and the unreadable id "x" then gives ERR. Neither may
  // stop the timer; only TRANS does.
  SetJob(true, true, true);
  EXPECT_EQ(Request("GETIMAGE;" + kId + "\r\n").received, "ERRS\r\n");
  EXPECT_EQ(Request("GETIMAGE;x\r\n").received, "ERR\r\n");
  EXPECT_TRUE(timer2_->Enabled());
}

}  // namespace
}  // namespace prototest
