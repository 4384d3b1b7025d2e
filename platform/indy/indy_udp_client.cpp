// UDP client: a fresh unbound datagram socket each time it is switched on.
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <optional>

#include "platform/indy/indy.h"

namespace indy {

struct TIdUDPClient::Impl {
  asio::io_context io;
  std::optional<asio::ip::udp::socket> socket;
};

TIdUDPClient::TIdUDPClient() : impl_(std::make_unique<Impl>()) {}

TIdUDPClient::~TIdUDPClient() = default;

bool TIdUDPClient::Active() const { return impl_->socket.has_value(); }

void TIdUDPClient::SetActive(bool on) {
  if (on == Active()) return;
  if (!on) {
    asio::error_code ec;
    impl_->socket->close(ec);
    impl_->socket.reset();
    return;
  }
  asio::ip::udp::socket s(impl_->io);
  asio::error_code ec;
  s.open(asio::ip::udp::v4(), ec);  // not bound: the system picks address and port at the send
  if (ec) throw EIdSocketError("Could not open socket. " + ec.message());
  impl_->socket.emplace(std::move(s));
}

namespace {

// Host is the dotted address of a datagram's sender; names are not looked up.
asio::ip::udp::endpoint Destination(const std::string& host, std::uint16_t port) {
  asio::error_code ec;
  auto addr = asio::ip::make_address_v4(host, ec);
  if (ec) throw EIdSocketError("Invalid host address: " + host);
  return {addr, port};
}

}  // namespace

void TIdUDPClient::SendBuffer(const void* buffer, std::size_t count) {
  if (!Active()) throw EIdSocketError("Not Connected");
  auto to = Destination(Host, Port);
  asio::error_code ec;
  std::size_t sent = impl_->socket->send_to(asio::buffer(buffer, count), to, 0, ec);
  if (ec) throw EIdSocketError("Socket Error # " + std::to_string(ec.value()) + " " + ec.message());
  if (sent != count) throw EIdSocketError("Incomplete datagram sent");
}

}  // namespace indy
