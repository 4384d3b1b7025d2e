// Message boxes. Each one is first written to standard error as one line "caption: text",
// then shown as a modal box titled with the application title. Main thread only.
#pragma once

#include <functional>
#include <string>

namespace vcl {

// A modal box with an OK button; returns when it is closed. Posted messages reach the
// application's message watch while it is up.
void ShowMessage(const std::string& text);

enum class TMessageBoxKind { Information, Error };

// Tests: when set, a message box calls this in place of showing a modal box (after the
// standard error line); null shows real boxes again.
using TMessageBoxHook =
    std::function<void(TMessageBoxKind kind, const std::string& caption, const std::string& text)>;
void SetMessageBoxHook(TMessageBoxHook hook);

}  // namespace vcl
