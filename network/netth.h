// netth: the network service thread, the discovery responder and the command handler.
#pragma once

#include <memory>

#include "network/netth_ports.h"
#include "platform/indy/indy.h"
#include "platform/vcl/core/thread.h"

namespace netth {

class net : public vcl::TThread {
 public:
  // Makes the thread suspended, sets FreeOnTerminate, then Resume. Main thread.
  static net* Create(NetPorts ports = {});

  // Discovery handler (main thread): answers a search datagram through UdpClient.
  void DiscoveryRead(indy::TIdUDPServer& Sender, vcl::TStream& AData,
                     indy::TIdSocketHandle& ABinding);
  // Command handler (connection thread): one request line, its reply, then the close.
  // Uses no field of the object.
  static void CommandExecute(indy::TIdPeerThread& AThread);

  // Made and released by the service thread (Execute).
  std::unique_ptr<indy::TIdTCPServer> TcpServer;
  std::unique_ptr<indy::TIdUDPServer> UdpServer;
  std::unique_ptr<indy::TIdUDPClient> UdpClient;

 protected:
  explicit net(NetPorts ports);
  void Execute() override;  // network service thread
  // The pause between two passes of the follow loop (network service thread).
  virtual void PassPause(unsigned milliseconds);

 private:
  void MakeComponents();                          // network service thread
  void ReleaseComponents(bool tcpThreadsRemain);  // network service thread
  NetPorts ports_;
};

}  // namespace netth
