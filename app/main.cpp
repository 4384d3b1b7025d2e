// QuorvixServer: the program entry. It reads no command line.
#include <csignal>

#include "app/single_instance.h"
#include "station/window/about.h"
#include "station/window/scanserver.h"

int main() {
  // A log reader that has gone (a closed pipe) must not end the server; writes then just fail.
  std::signal(SIGPIPE, SIG_IGN);
  const app::EntryNames names{"QuorvixServer", "MutexQuorvixServer", "QuorvixServer v1.0"};
  return app::RunSingleInstance(names, RestoreMessageId, [] {
    vcl::Application->CreateForm(Form1);   // runs FormCreate; then Form1 is the main form
    vcl::Application->CreateForm(AboutF);  // hidden until the About button
  });
}
