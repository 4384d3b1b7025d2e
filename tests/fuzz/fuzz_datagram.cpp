// Arbitrary bytes as a datagram through the discovery handler. The reply goes through a real
// UDP sender to a loopback port of our own that is never read (the kernel drops what does not
// fit), so no traffic leaves the machine and no answer is waited for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "network/netth.h"
#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/streams.h"
#include "station/core/scanjob.h"
#include "tests/support/net_handler.h"

namespace {

using testsupport::HandlerNet;

std::uint16_t BindSink() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 9;                // discard port: still loopback only
  return ntohs(a.sin_port);  // kept open for the whole run
}

HandlerNet* net = nullptr;
indy::TIdUDPServer* sender = nullptr;

// The bytes after the search header also fill the description and the product name, so
// texts of every length (and the cut after 997 bytes) are reached.
void SetStation(const std::uint8_t* data, std::size_t size) {
  std::string rest = size > 4 ? std::string(reinterpret_cast<const char*>(data) + 4, size - 4) : "";
  std::size_t split = rest.find('\0');
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  scanserver::ServerDescription = rest.substr(0, split);
  scanserver::SourceProductName = split == std::string::npos ? "" : rest.substr(split + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vcl::MainLoopEnded();  // no main loop here: log lines are dropped
  net = new HandlerNet(BindSink());
  sender = new indy::TIdUDPServer;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetStation(data, size);
  vcl::TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  indy::TIdSocketHandle binding{"127.0.0.1", 5000};
  try {
    net->DiscoveryRead(*sender, stream, binding);
  } catch (const indy::EIdException&) {
    // a refused send is the handler's own way out; the listener drops the datagram
  }
  if (net->UdpClient->Active()) __builtin_trap();  // the sender must be off on every way out
  return 0;
}
