/*
 * Talk carries one connection from connect to close and reports how it ended, leaving later
 * Exchange fields at their defaults when it returns early.
 */
#include "tests/protocol/loopback_client.h"

#include "tests/support/net_sockets.h"

namespace prototest {

Exchange Talk(std::uint16_t port, const std::string& bytes, const ClientOptions& options) {
  Exchange ex;
  nettest::TcpClient client(port);
  if (!client.connected()) return ex;
  ex.connected = true;
  client.Send(bytes);
  if (options.abort) {
    client.Reset();
    return ex;
  }
  if (options.halfClose) client.ShutdownSend();
  nettest::TcpClient::Received got = client.ReadAll(options.timeout, options.readLimit);
  ex.received = std::move(got.bytes);
  ex.closed = got.closed || got.reset;
  // The watch runs only after an orderly end, so a reset that trails the close still counts as
  // one.
  ex.reset = got.reset || (got.closed && options.resetWatch.count() > 0 &&
                           client.ResetAfterEnd(options.resetWatch));
  if (options.readLimit != 0 && ex.received.size() >= options.readLimit) client.Reset();
  return ex;
}

}  // namespace prototest
