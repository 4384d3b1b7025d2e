// The single-instance platform of Windows on Linux: registered window messages, named mutexes
// and posting a message to every running program. Named objects live in the session folder:
// $XDG_RUNTIME_DIR when it is ours and nobody else may write to it, else /tmp/quorvix-<uid>
// (made 0700, used only when it is ours and private).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace win {

using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using HWND = std::uintptr_t;
using HANDLE = void*;

inline constexpr HWND HWND_BROADCAST = 0xFFFF;
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

// The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD code);

// Any thread. The number of a named message, in 0xC000..0xFFFF: the same for the same name
// (without regard to ASCII case) in every process. 0 (ERROR_INVALID_PARAMETER) for no name.
UINT RegisterWindowMessageA(const char* name);

// Any thread. A named mutex exists while its creator holds its handle: that handle holds an
// exclusive lock on the file of that name in the session folder, which the system drops when
// the process ends, so a file left by a dead process does not count. A new mutex gives its
// handle with last error 0; an existing one a handle without the lock and ERROR_ALREADY_EXISTS. 0
// on failure: no session folder (ERROR_PATH_NOT_FOUND), a name that is no file name
// (ERROR_INVALID_NAME), or the file cannot be opened (ERROR_ACCESS_DENIED). Without a name the
// mutex is private to its handle.
HANDLE CreateMutexA(const void* securityAttributes, bool initialOwner, const char* name);

// Any thread. Ends a handle made here; false (ERROR_INVALID_HANDLE) for anything else.
bool CloseHandle(HANDLE handle);

// Any thread. With HWND_BROADCAST: sends one copy of the message, without waiting, to every
// program listening in the session folder (MessageListener); the socket of a program that has
// ended is removed. True even when no program listens. Another target: false
// (ERROR_INVALID_WINDOW_HANDLE), as no other program's window is known here.
bool PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The session folder, made when missing; empty when there is none we may use.
std::string SessionDirectory();

struct PostedMessage {
  HWND hwnd = HWND_BROADCAST;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// This program's end of the broadcasts: a datagram socket in the session folder. The owner
// (the application object) watches Fd and reads what arrives. Main thread.
class MessageListener {
 public:
  // Null when the session folder or the socket cannot be made.
  static std::unique_ptr<MessageListener> Open();
  ~MessageListener();  // closes the socket and removes its file
  MessageListener(const MessageListener&) = delete;
  MessageListener& operator=(const MessageListener&) = delete;

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  // One waiting message, without blocking; nullopt when none waits. Datagrams of another
  // form are skipped.
  std::optional<PostedMessage> Receive();

 private:
  MessageListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace win
