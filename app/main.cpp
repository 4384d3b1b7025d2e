// QuorvixServer: the program entry. It reads no command line.
#include "app/single_instance.h"
#include "station/about.h"
#include "station/scanserver.h"

int main() {
  const app::EntryNames names{"QuorvixServer", "MutexQuorvixServer", "QuorvixServer v1.0"};
  return app::RunSingleInstance(names, RestoreMessageId, [] {
    vcl::Application->CreateForm(Form1);   // runs FormCreate; then Form1 is the main form
    vcl::Application->CreateForm(AboutF);  // hidden until the About button
  });
}
