// The discovery responder: which datagrams are answered, and the exact reply bytes.
#include <thread>

#include "tests/network/net_fixture.h"

namespace nettest {
namespace {

using std::chrono::milliseconds;
using testsupport::PumpFor;
using testsupport::PumpUntil;

// Checks that a datagram starting with the four search bytes is answered with a four-byte head
// plus the station's description and product, and that other datagrams get neither a reply nor a
// log line. Answer() calls the handler synchronously and then reads the fixture's reply socket,
// while the last test starts the service thread and pumps the main loop so that the handler can
// run there. The station texts are shared globals, so SetStation has to come before the search
// whose reply text is compared.
const std::string kSearch("\x00\x10\x70\x60", 4);
// Built with an explicit length like kSearch, whose leading zero byte would otherwise end the
// string at once and leave it empty.
const std::string kHead("\x99\x10\x70\x60", 4);

// The handler called directly on the main thread, as the UDP listener calls it.
class DiscoveryTest : public NetTest {
 protected:
  // Hands the datagram to the handler; returns the reply that reached the reply port.
  std::optional<std::string> Answer(const std::string& datagram) {
    HandlerNet net(replies.port());
    indy::TIdUDPServer sender;
    vcl::TMemoryStream data(std::vector<std::uint8_t>(datagram.begin(), datagram.end()));
    // The address is where the reply goes and what the log line names; port 5000 is not used for
    // the reply, which arrives at the port given to HandlerNet.
    indy::TIdSocketHandle binding{"127.0.0.1", 5000};
    net.DiscoveryRead(sender, data, binding);
    EXPECT_FALSE(net.UdpClient->Active()) << "the sender is switched off again";
    // The handler has already returned, so a reply is normally waiting here; a datagram that is
    // not answered costs the full 200 ms before nullopt.
    auto got = replies.Receive(milliseconds(200));
    if (!got) return std::nullopt;
    return got->bytes;
  }

  // Bound before the handler runs, so a reply sent at once is queued by the system and not lost.
  // Each test gets a new fixture and with it an empty socket.
  UdpPeer replies;
};

struct DatagramCase {
  const char* name;
  std::string datagram;
  bool answered;
};

class DatagramTest : public DiscoveryTest, public ::testing::WithParamInterface<DatagramCase> {};

TEST_P(DatagramTest, OnlySearchesAreAnswered) {
  SetStation("Office", "Flatbed A4");
  auto reply = Answer(GetParam().datagram);
  if (GetParam().answered) {
    ASSERT_TRUE(reply);
    // Two spaces separate the description from the bracketed product: 4 head bytes + 6 + 2 + 12
    // make a reply of 24 bytes.
    EXPECT_EQ(*reply, kHead + "Office  (Flatbed A4)");
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Search from :127.0.0.1"});
  } else {
    EXPECT_FALSE(reply);
    EXPECT_TRUE(log.Lines().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, DatagramTest,
    ::testing::Values(DatagramCase{"search", kSearch, true},
                      DatagramCase{"search_with_more", kSearch + "anything\x00\xff", true},
                      DatagramCase{"empty", "", false},
                      DatagramCase{"one_byte", kSearch.substr(0, 1), false},
                      DatagramCase{"two_bytes", kSearch.substr(0, 2), false},
                      DatagramCase{"three_bytes", kSearch.substr(0, 3), false},
                      DatagramCase{"last_byte_differs", std::string("\x00\x10\x70\x61", 4), false},
                      DatagramCase{"reply_of_a_server", kHead + "Other  (X)", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
  const char* name;
  std::string description;
  std::string product;
  std::string text;
};

class ReplyTextTest : public DiscoveryTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ReplyTextTest, ReplyCarriesDescriptionAndProduct) {
  const TextCase& c = GetParam();
  SetStation(c.description, c.product);
  auto reply = Answer(kSearch);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, kHead + c.text);
}

// The text is limited to 997 bytes, not counting the head. 992 + 2 spaces + "(p)" is exactly 997
// and stays whole; 990 + 2 leaves room for 5 bytes, "(Flat"; a description of 1000 bytes is itself
// cut and leaves nothing of the product. Bytes above 0x7f pass through unconverted.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReplyTextTest,
    ::testing::Values(
        TextCase{"empty_description", "", "Flatbed A4", "  (Flatbed A4)"},
        TextCase{"empty_product", "Office", "", "Office  ()"},
        TextCase{"both_empty", "", "", "  ()"},
        TextCase{"eight_bit_bytes_as_held", "B\xfcro \xe9", "Sc\xe4nner",
                 "B\xfcro \xe9  (Sc\xe4nner)"},
        TextCase{"exactly_997", std::string(992, 'd'), "p", std::string(992, 'd') + "  (p)"},
        TextCase{"cut_after_997", std::string(1000, 'd'), "Flatbed A4", std::string(997, 'd')},
        TextCase{"product_cut", std::string(990, 'd'), "Flatbed A4",
                 std::string(990, 'd') + "  (Flat"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiscoveryTest, FailedSendLogsNothingAndSwitchesTheSenderOff) {
  HandlerNet net(replies.port());
  indy::TIdUDPServer sender;
  vcl::TMemoryStream data(std::vector<std::uint8_t>(kSearch.begin(), kSearch.end()));
  // Text that is no address makes the send itself fail, after the datagram has been accepted as a
  // search.
  indy::TIdSocketHandle binding{"not an address", 0};
  // The error reaches the caller, so the sender must be switched off on the exception path too,
  // and the log line may only follow a send that worked.
  EXPECT_THROW(net.DiscoveryRead(sender, data, binding), indy::EIdSocketError);
  EXPECT_FALSE(net.UdpClient->Active());
  EXPECT_TRUE(log.Lines().empty());
}

// Through the real thread, listener and hand-over: the reply goes to the sender's address at
// the reply port, from a socket of its own, once per search.
TEST_F(DiscoveryTest, SearchesOverTheNetworkAreAnsweredAtTheReplyPort) {
  SetStation("Office", "Flatbed A4");
  // The port set is handed over when the thread starts, so the reply port must be in place before
  // StartNet.
  ports.Reply = replies.port();
  scanserver::ServerRunning = true;
  StartNet();
  ASSERT_TRUE(WaitFor([&] { return UdpListening(ports.Discovery); }, milliseconds(2000)));
  PumpFor(milliseconds(20));  // the probe's datagram
  UdpPeer searcher;           // sends from a port of its own, like a client on port 5000
  searcher.SendTo(ports.Discovery, kSearch);
  searcher.SendTo(ports.Discovery, kSearch + "x");

  std::vector<UdpPeer::Datagram> got;
  // The handler needs the main thread, so this loop polls with a zero wait between pump steps; a
  // blocking Receive here would hold up the very replies it waits for.
  PumpUntil([&] {
    if (auto d = replies.Receive(milliseconds(0))) got.push_back(*d);
    return got.size() == 2;
  });
  ASSERT_EQ(got.size(), 2u);
  for (const auto& d : got) {
    EXPECT_EQ(d.bytes, kHead + "Office  (Flatbed A4)");
    EXPECT_EQ(d.fromAddress, "127.0.0.1");
    EXPECT_NE(d.fromPort, ports.Discovery) << "sent from a fresh socket";
  }
  EXPECT_FALSE(searcher.Receive(milliseconds(0))) << "answered at the searcher's own port";
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{"Search from :127.0.0.1", "Search from :127.0.0.1"}));
  EXPECT_TRUE(EndNet());
}

}  // namespace
}  // namespace nettest
