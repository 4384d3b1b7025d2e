// The request line: its limit, its end, and what a client that leaves early gets.
#include <gtest/gtest.h>

#include "tests/protocol/protocol_fixture.h"

namespace prototest {
namespace {

class RequestLine : public ProtocolTest {};

// The count covers everything in front of the LF, so a CR uses up one of the bytes. For 16384 with
// CRLF, text is 16383: the 9 characters of the command, then 16374 sevens, then CR and LF. The
// count must cover at least the command, since the subtraction is unsigned.
std::string GetImageLineOf(std::size_t bytesBeforeLf, bool crlf) {
  const std::size_t text = bytesBeforeLf - (crlf ? 1 : 0);
  std::string line = "GETIMAGE;";
  line.append(text - line.size(), '7');
  return line + (crlf ? "\r\n" : "\n");
}

TEST_F(RequestLine, AtMost16384BytesBeforeTheLf) {
  const struct {
    std::size_t before;
    bool crlf, answered;
  } cases[] = {{16384, false, true},
               {16384, true, true},
               {16385, false, false},
               {16385, true, false},
               {70000, false, false}};
  for (const auto& c : cases) {
    // The log grows from case to case, so each case compares against its own starting count: one
    // more line when answered, none when the line is too long.
    const std::size_t logBefore = log_.Lines().size();
    const Exchange ex = Request(GetImageLineOf(c.before, c.crlf));
    EXPECT_TRUE(ex.closed) << c.before << c.crlf;
    EXPECT_EQ(ex.received, c.answered ? "ERR\r\n" : "") << c.before << c.crlf;
    EXPECT_EQ(log_.Lines().size(), logBefore + (c.answered ? 1 : 0)) << c.before << c.crlf;
  }
}

TEST_F(RequestLine, OnlyTheFirstOfTwoRequestsIsAnswered) {
  SetJob(false, false, false, 0);
  const Exchange ex = Request("GETIMAGE;0\r\nSTARTSCAN\r\n");
  EXPECT_EQ(ex.received, "WAIT\r\n");
  EXPECT_TRUE(ex.closed);
  // Both commands arrive in one send. A free scanner and a single log line show that the second
  // was never run.
  EXPECT_FALSE(Busy());
  EXPECT_EQ(Log().size(), 1u);
}

TEST_F(RequestLine, BytesPastTheLineLeftUnreadDoNotCostTheReply) {
  {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    scanserver::ServerDescription = "Office";
    scanserver::SourceProductName = "Flatbed A4";
    scanserver::PhysicalWidth = 8.5;
    scanserver::PhysicalHeight = 11;
    scanserver::ResolutionList = {"75", "150"};
  }
  // The loop adds 8 bytes at a time, so 8192 further commands, 65536 bytes, follow the first.
  std::string more;
  while (more.size() < 65536) more += "GETPAR\r\n";
  ClientOptions o;
  // Closing a socket with unread input can make TCP send a reset, which can destroy a reply still
  // on its way. It may arrive after the orderly end, hence the extra watch.
  o.resetWatch = std::chrono::milliseconds(500);
  const Exchange ex = Request("GETPAR\r\n" + more, o);
  EXPECT_EQ(ex.received, "OK;Office (Flatbed A4);8.5;11;75#150#\r\n");
  EXPECT_TRUE(ex.closed);
  EXPECT_FALSE(ex.reset) << "an orderly close, not a reset";
  EXPECT_EQ(Log(), std::vector<std::string>{"Getting scanner parameters127.0.0.1"});
}

TEST_F(RequestLine, AClientThatHalfClosesAfterItsLineGetsTheReply) {
  ClientOptions o;
  o.halfClose = true;
  const Exchange ex = Request("GETIMAGE;0\n", o);
  EXPECT_EQ(ex.received, "WAIT\r\n");
  EXPECT_TRUE(ex.closed && !ex.reset);
}

TEST_F(RequestLine, ALineEndedOnlyByAHalfCloseIsNotServed) {
  ClientOptions o;
  o.halfClose = true;
  // A lone CR does not end a line either, and the empty string is a bare half-close.
  for (const char* bytes : {"STARTSCAN", "STARTSCAN\r", "", "GETPAR;"}) {
    const Exchange ex = Request(bytes, o);
    EXPECT_TRUE(ex.closed) << bytes;
    EXPECT_EQ(ex.received, "") << bytes;
  }
  EXPECT_TRUE(Log().empty());
  EXPECT_FALSE(Busy());
  EXPECT_FALSE(timer1_->Enabled());
}

TEST_F(RequestLine, AClientGoneBeforeTheLfChangesNothing) {
  ClientOptions o;
  o.abort = true;
  Request("STARTSCAN;300", o);
  Request("", o);
  // An aborting Talk returns without waiting for the server, so the queue run inside Request may
  // come too early. Stopping first and running the queue again makes the checks below final.
  server_.SetActive(false);  // waits for the connection threads
  vcl::RunQueuedSteps();
  EXPECT_TRUE(Log().empty());
  EXPECT_FALSE(Busy());
  server_.SetActive(true);  // the server lives on
  // DefaultPort is 0, so a restart may bind a different port.
  port_ = server_.BoundPort();
  EXPECT_EQ(Request("GETIMAGE;0\n").received, "WAIT\r\n");
}

TEST_F(RequestLine, NothingIsSentBeforeTheRequest) {
  // A client that waits for a greeting gets none: with no line the server stays silent.
  ClientOptions o;
  // The wait is meant to run out; the default would hold the test for ten seconds.
  o.timeout = std::chrono::milliseconds(300);
  const Exchange ex = Talk(port_, "", o);
  EXPECT_TRUE(ex.connected);
  EXPECT_FALSE(ex.closed);  // no time limit on the read
  EXPECT_EQ(ex.received, "");
}

}  // namespace
}  // namespace prototest
