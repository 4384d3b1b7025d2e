// netth: the network service thread, the discovery responder and the command handler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/indy/indy.h"
#include "platform/vcl/core/thread.h"

namespace netth {

// Ports of the service; the program uses the defaults, tests pass free ones.
struct NetPorts {
  std::uint16_t Command = 395;    // TCP command server
  std::uint16_t Discovery = 395;  // UDP discovery listener
  std::uint16_t Reply = 396;      // discovery replies go to the searcher's address at this port
  std::string BindAddress = "0.0.0.0";  // both listeners; tests keep them on loopback
};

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
  void MakeComponents();     // network service thread
  void ReleaseComponents(bool tcpThreadsRemain);  // network service thread
  NetPorts ports_;
};

}  // namespace netth
