// A blocking loopback client for the protocol tests: one connection, bytes as given, then
// everything the server sends until it closes. Every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace prototest {

struct ClientOptions {
  bool halfClose = false;     // shut down the sending side after the bytes
  bool abort = false;         // reset the connection right after the bytes (no reading)
  std::size_t readLimit = 0;  // reset after this many bytes received (0: read to the end)
  std::chrono::milliseconds timeout{10000};
  // After an orderly end, how long to watch for a reset that follows it (0: not watched).
  std::chrono::milliseconds resetWatch{0};
};

struct Exchange {
  bool connected = false;
  bool closed = false;  // the server closed (or reset) the connection in time
  bool reset = false;   // the close was a reset
  std::string received;
};

Exchange Talk(std::uint16_t port, const std::string& bytes, const ClientOptions& options = {});

}  // namespace prototest
