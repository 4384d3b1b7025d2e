/*
 * Runs one client exchange over TCP or UDP on an io_context of its own, driven by run_for on the
 * calling thread. The handlers capture locals by reference, which holds because they run only
 * inside run_for, before the function returns. Failures during the exchange become nullopt, but a
 * host that is not a numeric address makes make_address throw.
 */
#define ASIO_STANDALONE
#define ASIO_NO_DEPRECATED
#include "tests/support/e2e_client.h"

#include <asio.hpp>

namespace testsupport {

std::optional<std::string> TcpExchange(const std::string& host, std::uint16_t port,
                                       const std::string& bytes,
                                       std::chrono::milliseconds timeout) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  std::string reply;
  std::array<char, 65536> buffer{};
  bool done = false, failed = false;
  std::function<void()> readMore = [&] {
    socket.async_read_some(asio::buffer(buffer), [&](std::error_code ec, std::size_t n) {
      reply.append(buffer.data(), n);
      if (ec == asio::error::eof) {
        done = true;
      } else if (ec) {
        failed = true;
      } else {
        readMore();
      }
    });
  };
  asio::ip::tcp::endpoint to(asio::ip::make_address(host), port);
  socket.async_connect(to, [&](std::error_code ec) {
    if (ec) {
      failed = true;
      return;
    }
    asio::async_write(socket, asio::buffer(bytes), [&](std::error_code wec, std::size_t) {
      if (wec) failed = true;
    });
    // Reading starts while the write is still under way, so a server that answers early does not
    // stall the exchange.
    readMore();
  });
  io.run_for(timeout);
  // Only end of file sets done, so a partial reply at the timeout is discarded.
  if (!done || failed) return std::nullopt;
  return reply;
}

std::optional<std::string> UdpExchange(const std::string& host, std::uint16_t port,
                                       std::uint16_t localPort, const std::string& datagram,
                                       std::chrono::milliseconds timeout) {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  std::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (ec) return std::nullopt;
  socket.set_option(asio::socket_base::reuse_address(true), ec);
  socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), localPort), ec);
  if (ec) return std::nullopt;
  std::array<char, 65536> buffer{};
  asio::ip::udp::endpoint from;
  std::optional<std::string> reply;
  socket.async_receive_from(asio::buffer(buffer), from, [&](std::error_code rec, std::size_t n) {
    if (!rec) reply = std::string(buffer.data(), n);
  });
  socket.send_to(asio::buffer(datagram),
                 asio::ip::udp::endpoint(asio::ip::make_address(host), port), 0, ec);
  if (ec) return std::nullopt;
  // Returns as soon as the single receive completes; an empty datagram gives an empty string, not
  // nullopt.
  io.run_for(timeout);
  return reply;
}

}  // namespace testsupport
