// The network service thread: makes the three components, keeps both listeners in step with
// ServerRunning, and releases them when it ends.
#include "network/netth.h"

#include "platform/win/environment.h"
#include "station/core/scanjob.h"

namespace netth {

namespace {

constexpr unsigned kPassMs = 100;

// Switches a listener off, swallowing the failure: the shut-down goes on regardless.
template <typename Server>
void SwitchOffQuietly(const std::unique_ptr<Server>& server) {
  try {
    if (server) server->SetActive(false);
  } catch (...) {
  }
}

}  // namespace

net* net::Create(NetPorts ports) {
  net* thread = new net(std::move(ports));  // raises EThread when no thread can be made
  thread->FreeOnTerminate = true;
  thread->Resume();
  return thread;
}

net::net(NetPorts ports) : vcl::TThread(true), ports_(std::move(ports)) {}

void net::Execute() {
  // A component that cannot be made, or a listener that cannot be switched either way, ends
  // the body; nothing is shown.
  bool tcpThreadsRemain = false;
  try {
    MakeComponents();
    do {
      const bool running = scanserver::ServerRunning.load();
      if (TcpServer->Active() != running) {
        try {
          TcpServer->SetActive(running);
        } catch (...) {
          tcpThreadsRemain = !running;
          throw;
        }
        UdpServer->SetActive(running);
      }
      PassPause(kPassMs);
    } while (!Terminated());
  } catch (...) {
  }
  ReleaseComponents(tcpThreadsRemain);
}

void net::PassPause(unsigned milliseconds) { win::Sleep(milliseconds); }

void net::MakeComponents() {
  TcpServer = std::make_unique<indy::TIdTCPServer>();
  TcpServer->OnExecute = &net::CommandExecute;
  TcpServer->DefaultPort = ports_.Command;
  TcpServer->BindAddress = ports_.BindAddress;

  UdpServer = std::make_unique<indy::TIdUDPServer>();
  UdpServer->OnUDPRead = [this](indy::TIdUDPServer& sender, vcl::TStream& data,
                                indy::TIdSocketHandle& binding) {
    DiscoveryRead(sender, data, binding);
  };
  UdpServer->DefaultPort = ports_.Discovery;
  UdpServer->BindAddress = ports_.BindAddress;

  UdpClient = std::make_unique<indy::TIdUDPClient>();
  UdpClient->Port = ports_.Reply;
}

// TCP first, then UDP, as when switching off; the sender last, since the discovery handler
// uses it while the UDP listener is open. After a TCP switch-off that failed its wait, the
// UDP listener is closed at once and the TCP server's release waits for its threads.
void net::ReleaseComponents(bool tcpThreadsRemain) {
  if (!tcpThreadsRemain) SwitchOffQuietly(TcpServer);
  SwitchOffQuietly(UdpServer);
  TcpServer.reset();
  UdpServer.reset();
  UdpClient.reset();
}

}  // namespace netth
