// Console output that survives a reader that has gone away.
#include "platform/vcl/core/console.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace vcl {

namespace {

// SIGPIPE from a write to a pipe goes to the writing thread, so blocking it here is enough.
class SigPipeHeld {
 public:
  SigPipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigPipeHeld() {
    // One that was pending before belongs to someone else and stays.
    if (!wasPending_) {
      const timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigPipeHeld(const SigPipeHeld&) = delete;
  SigPipeHeld& operator=(const SigPipeHeld&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool wasPending_ = false;
};

}  // namespace

void WriteConsoleText(std::FILE* stream, std::string_view text) {
  const SigPipeHeld held;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  std::clearerr(stream);  // a later reader gets the later lines
}

}  // namespace vcl
