// Start-up and shut-down of the main window (TForm1::FormCreate and FormClose). Main thread.
#pragma once

#include "network/netth_ports.h"

namespace scanserver {

// The ports of the network service thread that start-up makes: the service's own (395, 396)
// unless a test sets free ones before the window is created.
extern netth::NetPorts NetServicePorts;

}  // namespace scanserver
