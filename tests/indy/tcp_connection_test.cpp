// The connection operations as a command handler sees them, over real loopback sockets.
#include <thread>

#include "tests/indy/tcp_fixture.h"

namespace indytest {
namespace {

using nettest::TcpClient;

// Echoes the line it read between < and >, or records why it could not read one.
void EchoLine(Record& record, indy::TIdPeerThread& t) {
  // Handlers are tried in order, so an over-long line gets its own event before the general
  // EIdException clause can match it. Both clauses rethrow, so the connection ends as it does for
  // a failing handler: no reply, then a close.
  try {
    std::string line = t.Connection.ReadLn();
    record.Add("line:" + line);
    t.Connection.WriteLn("<" + line + ">");
  } catch (const indy::EIdMaxLineLengthExceeded&) {
    record.Add("too long");
    throw;
  } catch (const indy::EIdException&) {
    record.Add("closed");
    throw;
  }
}

enum class ClientEnd { KeepOpen, HalfClose, Close, Reset };

struct LineCase {
  const char* name;
  std::vector<std::string> chunks;  // sent one after the other with a short pause
  ClientEnd end;
  std::string event;  // what the handler recorded
};

std::string Repeat(std::size_t n, char c = 'a') { return std::string(n, c); }

// The cases pin down a limit of 16384 bytes before the LF, with a CR counted in: 16383 letters
// plus CR make 16384 and pass, 16384 letters plus CR make 16385 and are too long. One CR before
// the LF is dropped, no more. Strings with a zero byte need an explicit length, such as 9 for
// "line:" and four data bytes, or they would end at the zero.
std::vector<LineCase> LineCases() {
  return {
      {"lf", {"GETPAR\n"}, ClientEnd::KeepOpen, "line:GETPAR"},
      {"crlf", {"GETPAR\r\n"}, ClientEnd::KeepOpen, "line:GETPAR"},
      {"two_crs_keep_one", {"GETPAR\r\r\n"}, ClientEnd::KeepOpen, "line:GETPAR\r"},
      {"cr_inside_kept", {"A\rB\n"}, ClientEnd::KeepOpen, "line:A\rB"},
      {"empty_lf", {"\n"}, ClientEnd::KeepOpen, "line:"},
      {"empty_crlf", {"\r\n"}, ClientEnd::KeepOpen, "line:"},
      {"split_over_sends", {"GET", "PA", "R\r", "\n"}, ClientEnd::KeepOpen, "line:GETPAR"},
      {"only_first_line", {"ONE\nTWO\n"}, ClientEnd::KeepOpen, "line:ONE"},
      {"bytes_taken_as_they_are",
       {std::string("\x00\xff\x80z\n", 5)},
       ClientEnd::KeepOpen,
       std::string("line:\x00\xff\x80z", 9)},
      {"max_before_lf", {Repeat(16384) + "\n"}, ClientEnd::KeepOpen, "line:" + Repeat(16384)},
      {"max_text_before_crlf",
       {Repeat(16383) + "\r\n"},
       ClientEnd::KeepOpen,
       "line:" + Repeat(16383)},
      {"one_over_before_lf", {Repeat(16385) + "\n"}, ClientEnd::KeepOpen, "too long"},
      {"cr_counts_to_the_limit", {Repeat(16384) + "\r\n"}, ClientEnd::KeepOpen, "too long"},
      {"long_without_lf", {Repeat(20000)}, ClientEnd::KeepOpen, "too long"},
      {"line_then_half_close", {"GETPAR\n"}, ClientEnd::HalfClose, "line:GETPAR"},
      {"partial_then_half_close", {"GETPA"}, ClientEnd::HalfClose, "closed"},
      {"partial_then_close", {"GETPA"}, ClientEnd::Close, "closed"},
      {"partial_then_reset", {"GETPA"}, ClientEnd::Reset, "closed"},
      {"nothing_then_close", {}, ClientEnd::Close, "closed"},
  };
}

class LineTest : public TcpServerTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTest, ReadsLineAndReplies) {
  const LineCase& c = GetParam();
  Start([this](indy::TIdPeerThread& t) { EchoLine(record, t); });
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    // Sent back to back, the chunks could be joined by TCP into one read; the pause makes it
    // likely that they arrive apart.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.Send(c.chunks[i]);
  }
  if (c.end == ClientEnd::HalfClose) client.ShutdownSend();
  if (c.end == ClientEnd::Close) client.Close();
  if (c.end == ClientEnd::Reset) client.Reset();

  auto events = record.WaitFor(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], c.event);
  if (c.end == ClientEnd::Close || c.end == ClientEnd::Reset) return;

  auto got = client.ReadAll();
  bool answered = c.event.rfind("line:", 0) == 0;
  // substr(5) drops "line:", so "line:GETPAR" gives "<GETPAR>" plus CR LF. "too long" and "closed"
  // lack the prefix and stand for no reply at all.
  std::string expected = answered ? "<" + c.event.substr(5) + ">\r\n" : "";
  EXPECT_EQ(got.bytes, expected);
  // This also covers input the handler left unread, such as TWO after ONE; closing a TCP socket
  // with unread data can otherwise reset the peer.
  EXPECT_TRUE(got.closed) << "the server ends the connection with an orderly close";
}

INSTANTIATE_TEST_SUITE_P(Lines, LineTest, ::testing::ValuesIn(LineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpServerTest, NothingIsSentBeforeTheHandlerWrites) {
  Start([&](indy::TIdPeerThread& t) {
    record.Add("accepted");
    gate.Wait();
    t.Connection.WriteLn("HELLO");
  });
  TcpClient client(port);
  // The event proves that the handler has started, so the silence checked next is not just a slow
  // accept.
  record.WaitFor(1);
  EXPECT_FALSE(client.Readable(std::chrono::milliseconds(100)));
  gate.Open();
  EXPECT_EQ(client.ReadAll().bytes, "HELLO\r\n");
}

TEST_F(TcpServerTest, PeerIpIsDottedDecimal) {
  Start([this](indy::TIdPeerThread& t) { record.Add(t.Connection.PeerIP()); });
  TcpClient client(port);
  EXPECT_EQ(record.WaitFor(1).at(0), "127.0.0.1");
}

TEST_F(TcpServerTest, HandlerExceptionClosesWithoutReply) {
  Start([](indy::TIdPeerThread& t) {
    t.Connection.ReadLn();
    // A std::runtime_error lies outside the indy types, yet the server has to contain it: an
    // exception that leaves a thread function ends the whole process.
    throw std::runtime_error("handler failed");
  });
  TcpClient client(port);
  client.Send("GETPAR\n");
  auto got = client.ReadAll();
  EXPECT_EQ(got.bytes, "");
  EXPECT_TRUE(got.closed);
  // The server goes on serving.
  TcpClient again(port);
  EXPECT_TRUE(again.connected());
}

TEST_F(TcpServerTest, OperationsAfterDisconnectRaise) {
  Start([this](indy::TIdPeerThread& t) {
    t.Connection.Disconnect();
    t.Connection.Disconnect();  // a second close does nothing
    // The unary plus turns each captureless lambda into a plain function pointer; the lambdas have
    // different types and could not share one list otherwise.
    for (auto op : {+[](indy::TIdTCPConnection& c) { c.ReadLn(); },
                    +[](indy::TIdTCPConnection& c) { c.WriteLn("X"); }}) {
      try {
        op(t.Connection);
        record.Add("no error");
      } catch (const indy::EIdException&) {
        record.Add("raised");
      }
    }
  });
  TcpClient client(port);
  EXPECT_EQ(record.WaitFor(2), (std::vector<std::string>{"raised", "raised"}));
}

TEST_F(TcpServerTest, ConnectionsRunAtTheSameTime) {
  constexpr int kClients = 16;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  // Each handler answers only when every client is connected: one thread per connection.
  Start([&](indy::TIdPeerThread& t) {
    std::string line = t.Connection.ReadLn();
    std::unique_lock<std::mutex> lock(mu);
    ++arrived;
    cv.notify_all();
    // wait_for releases mu while it waits, so other handlers can count themselves in. If
    // connections were served one by one, the first would time out with arrived at 1 and answer
    // ALONE, which matches no expected reply.
    bool all = cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived == kClients; });
    lock.unlock();
    t.Connection.WriteLn(all ? line : "ALONE");
  });
  std::vector<std::unique_ptr<TcpClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<TcpClient>(port));
    clients.back()->Send("C" + std::to_string(i) + "\n");
  }
  // Replies are read in a second loop because the handlers hold their answers until all 16 lines
  // are in; reading in the first loop would stall on client 0.
  for (int i = 0; i < kClients; ++i)
    EXPECT_EQ(clients[i]->ReadAll().bytes, "C" + std::to_string(i) + "\r\n");
}

}  // namespace
}  // namespace indytest
