// A net object whose body never runs: the discovery handler is called directly, through a
// UDP sender the test makes. Header-only, so fuzz targets can use it without the test library.
#pragma once

#include <cstdint>
#include <memory>

#include "network/netth.h"

namespace testsupport {

class HandlerNet : public netth::net {
 public:
  explicit HandlerNet(std::uint16_t replyPort) : net(netth::NetPorts{}) {
    UdpClient = std::make_unique<indy::TIdUDPClient>();
    UdpClient->Port = replyPort;
  }

 protected:
  void Execute() override {}
};

}  // namespace testsupport
