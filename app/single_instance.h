// The program entry's single-instance rule, shared by the program and the instance tests.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/vcl/widgets/forms.h"
#include "platform/win/instance.h"

namespace app {

struct EntryNames {
  const char* Message;  // the registered message that asks the running instance to come back
  const char* Mutex;    // the named mutex held while an instance runs
  const char* Title;    // the application title
};

// Registers the message into restoreMessageId (in every instance), takes the mutex, and when
// it exists already or cannot be made, broadcasts the message and ends: no window, nothing
// shown. Otherwise initialises the application, sets the title, lets createForms make the
// windows (main window first), runs the loop, closes the mutex handle and ends the windows.
// The exit code is 0 on both ways.
inline int RunSingleInstance(const EntryNames& names, std::uint32_t& restoreMessageId,
                             const std::function<void()>& createForms) {
  restoreMessageId = win::RegisterWindowMessageA(names.Message);
  win::HANDLE mutex = win::CreateMutexA(nullptr, true, names.Mutex);
  if (mutex == nullptr || win::GetLastError() == win::ERROR_ALREADY_EXISTS) {
    win::PostMessageA(win::HWND_BROADCAST, restoreMessageId, 0, 0);
    return 0;  // our handle to the existing mutex goes with the process
  }
  vcl::Application->Initialize();
  vcl::Application->SetTitle(names.Title);
  createForms();
  vcl::Application->Run();
  win::CloseHandle(mutex);  // closing the last handle ends the mutex
  vcl::Application->Finalize();
  return 0;
}

}  // namespace app
