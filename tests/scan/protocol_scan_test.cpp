// A whole scan as a client drives it: the real command handler on a loopback connection, the
// main window's timers and transfer events, a virtual source.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "network/netth.h"
#include "platform/indy/indy.h"
#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/timer.h"
#include "station/core/scanserver_probe.h"
#include "tests/scan/scan_fixture.h"
#include "tests/support/net_sockets.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using scantest::Bytes;

class ProtocolScan : public scantest::ScanStation {
 protected:
  void SetUp() override {
    ScanStation::SetUp();
    server_.OnExecute = netth::net::CommandExecute;
    server_.DefaultPort = 0;
    server_.BindAddress = "127.0.0.1";
    server_.SetActive(true);
    port_ = server_.BoundPort();
    nlohmann::json d = Source("Flatbed");
    BmpOnly(d);
    d["delayMs"] = 400;  // the scan takes a while, so a client sees "WAIT" meanwhile
    Load(d);
  }
  void TearDown() override {
    server_.SetActive(false);
    vcl::RunQueuedSteps();
    ScanStation::TearDown();
  }

  // One request on its own connection; what the server sent until it closed. The handler has
  // posted its steps by then, so they run right after.
  std::string Ask(const std::string& line) {
    nettest::TcpClient client(port_);
    EXPECT_TRUE(client.connected());
    client.Send(line + "\r\n");
    const nettest::TcpClient::Received r = client.ReadAll(10s);
    EXPECT_TRUE(r.closed) << line;
    vcl::RunQueuedSteps();
    return r.bytes;
  }
  std::string StartScan(const std::string& request) {
    const std::string reply = Ask(request);
    EXPECT_EQ(reply.rfind("OK;", 0), 0u) << reply;
    EXPECT_GE(reply.size(), 5u);
    return reply.size() >= 5 ? reply.substr(3, reply.size() - 5) : "";
  }
  static bool Busy() { return State().ScannerBusy; }

  indy::TIdTCPServer server_;
  std::uint16_t port_ = 0;
};

TEST_F(ProtocolScan, StartScanWaitTransAndStartTransDeliverTheJpeg) {
  const std::string id = StartScan("STARTSCAN;150;0|0|2|1;");
  EXPECT_EQ(Ask("GETIMAGE;" + id), "WAIT\r\n") << "before the set-up";
  twain::TTwainSource* source = form->Twain1->GetSource(0);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return source->Enabled(); }, 5s)) << "set-up ran";
  EXPECT_EQ(Ask("GETIMAGE;" + id), "WAIT\r\n") << "while scanning";
  std::string reply;
  ASSERT_TRUE(
      testsupport::PumpUntil([&] { return (reply = Ask("GETIMAGE;" + id)) != "WAIT\r\n"; }, 20s));
  ASSERT_EQ(reply, "TRANS\r\n");
  EXPECT_FALSE(form->Timer2->Enabled()) << "\"TRANS\" stops the client timeout";
  const Bytes file = scantest::ReadAll(images_ / "sctmp.jpg");
  ASSERT_GT(file.size(), 20u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 20), scantest::JfifHead(150));
  const std::string data = Ask("STARTTRANS");
  EXPECT_EQ(Bytes(data.begin(), data.end()), file);
  EXPECT_FALSE(Busy());
}

// Nobody fetches the image: 15 seconds after it became ready the job is dropped. Until the
// next STARTSCAN the old id still gets "TRANS" and STARTTRANS still sends the image.
TEST_F(ProtocolScan, UnfetchedImageIsDroppedAfterFifteenSeconds) {
  const std::string id = StartScan("STARTSCAN;100;0|0|1|1;FF");
  ASSERT_TRUE(testsupport::PumpUntil([] { return State().ImageReady; }, 20s));
  const auto ready = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !Busy(); }, 25s));
  const auto waited = std::chrono::steady_clock::now() - ready;
  EXPECT_GE(waited, 14900ms);
  EXPECT_LT(waited, 15500ms);
  const std::vector<std::string> m = Messages();
  EXPECT_EQ(m.back(), "Client does not respond...image is dropped...");
  EXPECT_EQ(Ask("GETIMAGE;" + id), "TRANS\r\n");
  const std::string data = Ask("STARTTRANS");
  EXPECT_EQ(Bytes(data.begin(), data.end()), scantest::ReadAll(images_ / "sctmp.jpg"));
}

// STARTTRANS checks no state: sent while the scan runs, it delivers the file in place (an
// earlier job's) and closes the job. The image still arrives, becomes ready and starts the
// client timeout; its expiry logs, and the job's id still gets "TRANS" and the new file.
TEST_F(ProtocolScan, AnImageAfterStartTransClosedTheJobIsMadeReadyAndTimesOut) {
  const fs::path old = images_ / "earlier.jpg";
  std::ofstream(old, std::ios::binary) << "earlier job";
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::ImageFilePath = old.string();
  }
  const std::string id = StartScan("STARTSCAN;100;0|0|1|1;");
  EXPECT_EQ(Ask("STARTTRANS"), "earlier job");
  EXPECT_FALSE(Busy());
  EXPECT_FALSE(State().ImageReady);
  ASSERT_TRUE(testsupport::PumpUntil([] { return State().ImageReady; }, 20s));
  EXPECT_FALSE(Busy());
  EXPECT_EQ(State().ImageFilePath, (images_ / "sctmp.jpg").string());
  EXPECT_TRUE(form->Timer2->Enabled());
  EXPECT_LE(form->Timer2->RemainingTime(), 15000);
  EXPECT_GT(form->Timer2->RemainingTime(), 14500);
  form->Timer2->OnTimer();
  EXPECT_EQ(Messages().back(), "Client does not respond...image is dropped...");
  EXPECT_EQ(Ask("GETIMAGE;" + id), "TRANS\r\n");
  const std::string data = Ask("STARTTRANS");
  EXPECT_EQ(Bytes(data.begin(), data.end()), scantest::ReadAll(images_ / "sctmp.jpg"));
}

// Connection threads answer GETPAR while the main thread changes the description and loads
// a source's parameters: each reply is one whole state the station passed through.
TEST_F(ProtocolScan, ParameterRepliesWhileTheDescriptionAndTheSourceChange) {
  struct Station {
    nlohmann::json source;
    std::string reply;  // after the description: the source's part of the reply
    std::string resolutions;
  };
  Station flatbed{testsupport::BasicSource("Flatbed A4"), " (Flatbed A4);8.5;11;",
                  "75#100#150#200#300#600#1200#"};
  Station legal{testsupport::BasicSource("Sheetfed Legal"), " (Sheetfed Legal);8.25;14;",
                "100#400#"};
  legal.source["physicalWidth"] = 8.25;
  legal.source["physicalHeight"] = 14;
  legal.source["xResolution"] = {{"container", "enumeration"},
                                 {"itemType", "UINT16"},
                                 {"values", {100, 400}},
                                 {"current", 0},
                                 {"default", 0}};
  const std::vector<std::string> descriptions = {"Office", "Front desk, second floor"};
  // A load empties the resolutions before it stores the new ones: that state is whole too.
  std::set<std::string> whole;
  for (const std::string& d : descriptions) {
    for (const Station* s : {&flatbed, &legal}) {
      whole.insert("OK;" + d + s->reply + s->resolutions + "\r\n");
      whole.insert("OK;" + d + s->reply + "\r\n");
    }
  }
  form->Edit1->SetText(descriptions[0]);
  Load(flatbed.source);
  scanserver::LoadSourceParameters(*form->Twain1);

  constexpr int kClients = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::vector<std::string>> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      while (!stop.load()) {
        nettest::TcpClient client(port_);
        client.Send("GETPAR\r\n");
        replies[i].push_back(client.ReadAll(10s).bytes);
        ++answered;
      }
    });
  }
  // The handler's log lines wait in the main thread's queue until the end.
  for (int i = 0; i < 400 && (i < 40 || answered.load() < 200); ++i) {
    form->Edit1->SetText(descriptions[(i + 1) % 2]);
    Load(i % 2 ? flatbed.source : legal.source);
    scanserver::LoadSourceParameters(*form->Twain1);
  }
  stop = true;
  for (auto& c : clients) c.join();
  vcl::RunQueuedSteps();

  std::set<std::string> seen;
  for (const auto& list : replies) {
    for (const std::string& r : list) {
      EXPECT_EQ(whole.count(r), 1u) << r;
      seen.insert(r);
    }
  }
  EXPECT_GE(answered.load(), 200);
  EXPECT_GT(seen.size(), 1u) << "the replies followed the changes";
}

// The image kept since its transfer goes when the next scan's image takes its place, on
// every route by which an image comes; STARTTRANS then sends the new file.
TEST_F(ProtocolScan, TheNextScansImageLetsTheKeptOneGo) {
  const struct {
    const char* name;
    std::function<void(nlohmann::json&)> route;
  } routes[] = {
      {"file transfer of a BMP", BmpOnly},
      {"file transfer of the driver's JPEG", [](nlohmann::json&) {}},
      {"native transfer", [](nlohmann::json& d) { d["transferMechanisms"] = {"native"}; }},
  };
  for (const auto& r : routes) {
    nlohmann::json d = Source("Flatbed");
    r.route(d);
    Load(d);
    StartScan("STARTSCAN;100;0|0|1|1;");
    ASSERT_TRUE(testsupport::PumpUntil([] { return State().ImageReady; }, 20s)) << r.name;
    const std::string first = Ask("STARTTRANS");
    const std::weak_ptr<const vcl::TSharedFileBytes> kept = scanserver::KeptImageBytes();
    ASSERT_FALSE(kept.expired()) << r.name;
    StartScan("STARTSCAN;150;0|0|1|1;");
    ASSERT_TRUE(testsupport::PumpUntil([] { return State().ImageReady; }, 20s)) << r.name;
    EXPECT_TRUE(kept.expired()) << r.name;
    const std::string second = Ask("STARTTRANS");
    EXPECT_EQ(Bytes(second.begin(), second.end()), scantest::ReadAll(images_ / "sctmp.jpg"))
        << r.name;
    EXPECT_NE(second, first) << r.name;
  }
}

}  // namespace
