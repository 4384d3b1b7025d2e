// The discovery responder: answers a search datagram with the description and scanner name.
#include <cstring>
#include <mutex>
#include <string>

#include "network/netth.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_log.h"

namespace netth {

namespace {

constexpr unsigned char kSearch[4] = {0x00, 0x10, 0x70, 0x60};
constexpr char kReplyHead[4] = {'\x99', '\x10', '\x70', '\x60'};
// Limits the text alone; with the 4 head bytes a reply is at most 1001 bytes.
constexpr std::size_t kMaxReplyText = 997;

std::string ReplyText() {
  std::string text;
  {
    // One lock covers both strings, so they match each other; it is released before anything is
    // sent.
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    text = scanserver::ServerDescription + "  (" + scanserver::SourceProductName + ")";
  }
  if (text.size() > kMaxReplyText) text.resize(kMaxReplyText);
  return text;
}

// Switches the sender off on every way out of the answer.
struct SenderOff {
  indy::TIdUDPClient& client;
  ~SenderOff() {
    // An exception leaving a destructor during unwinding would end the program.
    try {
      client.SetActive(false);
    } catch (...) {
    }
  }
};

}  // namespace

void net::DiscoveryRead(indy::TIdUDPServer& Sender, vcl::TStream& AData,
                        indy::TIdSocketHandle& ABinding) {
  unsigned char head[4] = {};
  // Fewer than 4 bytes get no answer; bytes after the fourth are not looked at.
  if (AData.Read(head, sizeof head) < sizeof head) return;
  if (std::memcmp(head, kSearch, sizeof head) != 0) return;
  if (UdpClient == nullptr) return;

  // The length is passed because kReplyHead has no terminating zero.
  std::string reply(kReplyHead, sizeof kReplyHead);
  reply += ReplyText();

  // Only the address comes from the datagram; the port stays the one MakeComponents set.
  UdpClient->Host = ABinding.PeerIP;
  // Stands before the switch-on so that a raise there or in SendBuffer still switches the sender
  // off.
  SenderOff off{*UdpClient};
  UdpClient->SetActive(true);
  UdpClient->SendBuffer(reply.data(), reply.size());
  scanserver::AddLogLine("Search from :" + ABinding.PeerIP);
}

}  // namespace netth
