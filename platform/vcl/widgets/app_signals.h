// SIGTERM and SIGINT as requests to close the program's main window.
#pragma once

#include <functional>

namespace vcl {

// Main thread, once a QCoreApplication exists. The handler only writes a byte to a socket
// pair; `onSignal` runs later on the main thread from the event loop. Installed once per
// process; a later call replaces `onSignal`.
void InstallCloseSignals(std::function<void()> onSignal);

}  // namespace vcl
