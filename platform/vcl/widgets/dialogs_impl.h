// Inside the window layer: the one way every message box is shown.
#pragma once

#include <string>

#include "platform/vcl/widgets/dialogs.h"

namespace vcl {

// Main thread. The standard error line, then the hook or a modal box.
void ShowMessageBox(TMessageBoxKind kind, const std::string& text);

}  // namespace vcl
