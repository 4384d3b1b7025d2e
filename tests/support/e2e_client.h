// End-to-end tests: the client's side of the protocol, each exchange bounded in time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

// Connects, sends `bytes` as they are, and reads until the server closes the connection.
// nullopt when the connection fails or the server does not close in time.
std::optional<std::string> TcpExchange(const std::string& host, std::uint16_t port,
                                       const std::string& bytes, std::chrono::milliseconds timeout);

// From a UDP socket bound to `localPort` on every address, sends `datagram` to host:port and
// returns the first datagram that comes back in time.
std::optional<std::string> UdpExchange(const std::string& host, std::uint16_t port,
                                       std::uint16_t localPort, const std::string& datagram,
                                       std::chrono::milliseconds timeout);

}  // namespace testsupport
