// The protocol client against a scripted server on a free loopback port.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/indy/indy.h"
#include "platform/indy/indy_tcp_connection.h"
#include "tests/network_e2e/client_run.h"
#include "tests/support/net_sockets.h"

namespace nete2e {
namespace {

// Runs the real client program against a server that replays prepared replies, and checks exit
// codes, printed output, the request lines sent and the files left behind. Each test gives
// ScriptedServer a map from request line to replies and passes its port to RunClient, which blocks
// until the client is done. The server answers on its own threads meanwhile, so the script and the
// recorded lines are shared under a mutex. The discovery tests use plain UDP sockets in place of
// the server.
const std::string kImage = [] {
  std::string s(300000, '\0');
  // Byte values run 3, 10, 17 and so on, wrapping at 256. As 7 is odd, all 256 values occur in
  // each block of 256, including zero and line ends, so text handling or a small shift would show
  // up in the comparison.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}();

// Answers each request line as the script says; "IMAGE" sends kImage, "CUT" sends part of it
// and resets the connection.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::map<std::string, std::vector<std::string>> script)
      : script_(std::move(script)) {
    server_.BindAddress = "127.0.0.1";
    // The handler is set before the server is switched on, so the first connection already finds
    // it.
    server_.OnExecute = [this](indy::TIdPeerThread& t) { Serve(t.Connection); };
    server_.SetActive(true);
  }
  std::string Port() const { return std::to_string(server_.BoundPort()); }
  // Returns a copy taken under the lock, because connection threads may still be adding lines.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  void Serve(indy::TIdTCPConnection& c) {
    std::string line = c.ReadLn();
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
      // Looking up an unknown request adds an empty list for it, which the next line treats as no
      // reply.
      auto& replies = script_[line];
      if (replies.empty()) return;  // closes with no reply
      reply = replies.front();
      // The last reply is kept and repeats for good: WAIT, WAIT, TRANS gives TRANS from the third
      // request on, and a lone WAIT never ends. The lock is let go before anything is sent, so a
      // slow client does not block Lines().
      if (replies.size() > 1) replies.erase(replies.begin());
    }
    if (reply == "IMAGE" || reply == "CUT") {
      c.OpenWriteBuffer(-1);
      // For CUT the stream holds 150000 of the 300000 bytes, so the client has received real data
      // when the connection breaks.
      ImageStream image(reply == "CUT" ? kImage.size() / 2 : kImage.size());
      c.WriteStream(image);
      c.CloseWriteBuffer();
      // Cut: the close resets the connection instead of ending it in order.
      if (reply == "CUT") dynamic_cast<indy::detail::TcpConnection&>(c).Abort();
      return;
    }
    c.WriteLn(reply);
  }

  // A read-only view of the first n bytes of kImage, without a copy.
  struct ImageStream : vcl::TStream {
    explicit ImageStream(std::size_t n) : n_(n) {}
    std::int64_t Size() const override { return static_cast<std::int64_t>(n_); }
    std::int64_t Position() const override { return pos_; }
    void Seek(std::int64_t p) override { pos_ = p; }
    std::size_t Read(void* b, std::size_t count) override {
      // Limits the read to what is left: with n_ 150000, position 131072 and a count of 65536 it
      // gives 18928, and at the end 0. The position must not pass n_, as the subtraction is
      // unsigned.
      std::size_t k = std::min(count, n_ - static_cast<std::size_t>(pos_));
      std::copy_n(kImage.data() + pos_, k, static_cast<char*>(b));
      pos_ += static_cast<std::int64_t>(k);
      return k;
    }
    void Write(const void*, std::size_t) override {}
    std::size_t n_;
    std::int64_t pos_ = 0;
  };

  // Guards script_ and lines_.
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> script_;
  std::vector<std::string> lines_;
  // Declared last and so destroyed first, while the mutex, script and lines used by its handler
  // still exist.
  indy::TIdTCPServer server_;
};

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::vector<std::string>> script;
  // In these cases 0 stands for an accepted reply, WAIT included, 3 for ERR or BUSY from the
  // server, and 1 for wrong arguments.
  int exitCode;
  std::string out;
};

class ClientCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ClientCommandTest, PrintsTheReplyWithAMeaningfulExitCode) {
  const CommandCase& c = GetParam();
  ScriptedServer server(c.script);
  // The case's own arguments follow these, so bad_port_value gives --port a second time, with a
  // value that is no number.
  std::vector<std::string> args = {"--port", server.Port(), "--timeout", "10"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ClientResult r = RunClient(args);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_EQ(r.out, c.out);
}

// The script keys also check the request format, since a differently built line would find no
// reply. In raw_bytes_exact the client is given a backslash and an r as two characters, and it
// prints the reply with its CR LF, where getpar prints only LF.
INSTANTIATE_TEST_SUITE_P(
    Commands, ClientCommandTest,
    ::testing::Values(
        CommandCase{"getpar",
                    {"getpar"},
                    {{"GETPAR", {"OK;Office (A4);8.5;11;100#300#"}}},
                    0,
                    "OK;Office (A4);8.5;11;100#300#\n"},
        CommandCase{
            "getpar_refused", {"getpar"}, {{"GETPAR", {"ERR;Bad params"}}}, 3, "ERR;Bad params\n"},
        CommandCase{"startscan",
                    {"startscan", "300", "0|0|8.5|11", "ff"},
                    {{"STARTSCAN;300;0|0|8.5|11;ff", {"OK;45306.5"}}},
                    0,
                    "OK;45306.5\n"},
        CommandCase{"startscan_busy",
                    {"startscan", "300", "0|0|1|1", "c"},
                    {{"STARTSCAN;300;0|0|1|1;c", {"BUSY"}}},
                    3,
                    "BUSY\n"},
        CommandCase{"getimage_wait", {"getimage", "7"}, {{"GETIMAGE;7", {"WAIT"}}}, 0, "WAIT\n"},
        CommandCase{"getimage_err", {"getimage", "7"}, {{"GETIMAGE;7", {"ERR"}}}, 3, "ERR\n"},
        CommandCase{"raw_bytes_exact", {"raw", "getpar\\r"}, {{"getpar", {"ANY"}}}, 0, "ANY\r\n"},
        CommandCase{"raw_no_reply", {"raw", "X"}, {}, 0, ""},
        CommandCase{"usage", {"fly"}, {}, 1, ""},
        CommandCase{"wrong_argument_count", {"getimage"}, {}, 1, ""},
        CommandCase{"bad_port_value", {"--port", "x", "getpar"}, {}, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Client, ScanPollsUntilTransThenSavesTheImage) {
  // The id from the first reply must come back in each GETIMAGE; two WAITs and one TRANS make the
  // three polls expected below.
  ScriptedServer server({{"STARTSCAN;300;0|0|8.5|11;ff", {"OK;42.5"}},
                         {"GETIMAGE;42.5", {"WAIT", "WAIT", "TRANS"}},
                         {"STARTTRANS", {"IMAGE"}}});
  std::string out = ::testing::TempDir() + "quorvix_client_scan.jpg";
  // Removes a leftover of an earlier run, which could otherwise pass for the new image.
  std::remove(out.c_str());
  ClientResult r = RunClient({"--port", server.Port(), "scan", "300", "0|0|8.5|11", "ff", out});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Compared inside EXPECT_TRUE so that a failure does not print 300000 bytes.
  EXPECT_TRUE(ReadFile(out) == kImage);
  EXPECT_EQ(server.Lines(),
            (std::vector<std::string>{"STARTSCAN;300;0|0|8.5|11;ff", "GETIMAGE;42.5",
                                      "GETIMAGE;42.5", "GETIMAGE;42.5", "STARTTRANS"}));
  std::remove(out.c_str());
}

struct ScanFailureCase {
  const char* name;
  std::map<std::string, std::vector<std::string>> script;
  // Options placed ahead of the scan command, such as a shorter scan timeout.
  std::vector<std::string> extra;
  int exitCode;
};

class ClientScanFailureTest : public ::testing::TestWithParam<ScanFailureCase> {};

TEST_P(ClientScanFailureTest, LeavesNoImageFile) {
  ScriptedServer server(GetParam().script);
  std::string out = ::testing::TempDir() + "quorvix_client_fail.jpg";
  std::remove(out.c_str());
  std::vector<std::string> args = {"--port", server.Port()};
  args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
  for (const char* a : {"scan", "300", "0|0|1|1", "c"}) args.push_back(a);
  args.push_back(out);
  ClientResult r = RunClient(args);
  EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
  EXPECT_EQ(ReadFile(out), "");
  // The name with .part is checked too, so that an interrupted transfer leaves no image data under
  // either name.
  EXPECT_EQ(ReadFile(out + ".part"), "");
}

// no_image_data has no STARTTRANS entry, so the server closes without a byte and the client
// reports 3, while the reset in transfer_cut counts as a network failure, 2. never_ready repeats
// WAIT until the one-second scan timeout gives 5.
INSTANTIATE_TEST_SUITE_P(
    Failures, ClientScanFailureTest,
    ::testing::Values(
        ScanFailureCase{"busy", {{"STARTSCAN;300;0|0|1|1;c", {"BUSY"}}}, {}, 3},
        ScanFailureCase{"scan_error",
                        {{"STARTSCAN;300;0|0|1|1;c", {"OK;9"}}, {"GETIMAGE;9", {"WAIT", "ERRS"}}},
                        {},
                        3},
        ScanFailureCase{"id_not_valid",
                        {{"STARTSCAN;300;0|0|1|1;c", {"OK;9"}}, {"GETIMAGE;9", {"ERR"}}},
                        {},
                        3},
        ScanFailureCase{"no_image_data",
                        {{"STARTSCAN;300;0|0|1|1;c", {"OK;9"}}, {"GETIMAGE;9", {"TRANS"}}},
                        {},
                        3},
        ScanFailureCase{"transfer_cut",
                        {{"STARTSCAN;300;0|0|1|1;c", {"OK;9"}},
                         {"GETIMAGE;9", {"TRANS"}},
                         {"STARTTRANS", {"CUT"}}},
                        {},
                        2},
        ScanFailureCase{"never_ready",
                        {{"STARTSCAN;300;0|0|1|1;c", {"OK;9"}}, {"GETIMAGE;9", {"WAIT"}}},
                        {"--scan-timeout", "1"},
                        5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Client, NoServerIsANetworkFailure) {
  // Nothing listens on a port just found free, so the connection attempt fails.
  ClientResult r = RunClient({"--port", std::to_string(nettest::FreeTcpPort()), "getpar"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
}

TEST(Client, DiscoverPrintsEveryAnswerFromTheReplyPort) {
  nettest::UdpPeer responder;
  std::uint16_t replyPort = nettest::FreeUdpPort();
  // Needs a thread of its own because RunClient blocks; its wait is limited to 10 seconds, so the
  // join below ends even if no search comes.
  std::thread answer([&] {
    auto search = responder.Receive(std::chrono::milliseconds(10000));
    if (!search || search->bytes != std::string("\x00\x10\x70\x60", 4)) return;
    // The length 16 is 4 head bytes plus the 12 of the text; it is given explicitly, as for the
    // search bytes.
    responder.SendTo(replyPort, std::string("\x99\x10\x70\x60Office  (A4)", 16));
    // Lacks the head, so the client must drop it and print just one line.
    responder.SendTo(replyPort, "noise");
  });
  ClientResult r = RunClient({"--port", std::to_string(responder.port()), "discover",
                              "--reply-port", std::to_string(replyPort), "--wait", "500"});
  answer.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "127.0.0.1\tOffice  (A4)\n");
}

TEST(Client, DiscoverWithoutAnswerIsRefused) {
  nettest::UdpPeer silent;
  // The socket is bound but never answers, so the client waits its 200 ms and reports 3, not a
  // network failure. Reply port 0 lets the system choose a free one.
  ClientResult r = RunClient(
      {"--port", std::to_string(silent.port()), "discover", "--reply-port", "0", "--wait", "200"});
  EXPECT_EQ(r.exitCode, 3);
}

}  // namespace
}  // namespace nete2e
