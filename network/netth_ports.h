// netth: the ports of the network service, apart from the service itself so that the window's
// start-up can name them without the service's headers.
#pragma once

#include <cstdint>
#include <string>

namespace netth {

// Ports of the service; the program uses the defaults, tests pass free ones.
struct NetPorts {
  std::uint16_t Command = 395;    // TCP command server
  std::uint16_t Discovery = 395;  // UDP discovery listener
  std::uint16_t Reply = 396;      // discovery replies go to the searcher's address at this port
  std::string BindAddress = "0.0.0.0";  // both listeners; tests keep them on loopback
};

}  // namespace netth
