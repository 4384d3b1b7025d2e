// TThread over std::thread. The operating-system thread is made by the constructor and waits
// at a gate until Resume. Ownership: without FreeOnTerminate the creator owns the object and
// its destructor joins the thread; with it the object owns itself and is deleted by whichever
// of "body ended" (the thread) and "Terminate" (the caller) comes last, decided under one lock.
#include "platform/vcl/core/thread.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/vcl/core/sysutils.h"

namespace vcl {

struct TThread::Impl {
  std::mutex mu;  // guards the flags below
  std::condition_variable gate;
  bool resumed = false;
  bool abandoned = false;  // deleted before it was resumed: the body never runs
  bool bodyEnded = false;
  bool terminateCalled = false;
  std::thread thread;
};

struct ThreadAccess {
  // The thread's own function (the new thread).
  static void Run(TThread* t) {
    TThread::Impl& im = *t->impl_;
    {
      std::unique_lock<std::mutex> lock(im.mu);
      im.gate.wait(lock, [&] { return im.resumed || im.abandoned; });
      if (im.abandoned) return;
    }
    if (!t->Terminated()) {
      try {
        t->Execute();
      } catch (...) {
        // an exception that leaves the body ends the thread silently
      }
    }
    bool release;
    {
      std::lock_guard<std::mutex> lock(im.mu);
      im.bodyEnded = true;
      release = t->FreeOnTerminate && im.terminateCalled;
    }
    if (release) delete t;  // nothing of the object is touched after this
  }
};

TThread::TThread(bool CreateSuspended) : impl_(std::make_unique<Impl>()) {
  try {
    impl_->thread = std::thread(&ThreadAccess::Run, this);
  } catch (const std::system_error& e) {
    throw EThread("Thread creation error: " + e.code().message());
  }
  // The body cannot start before the derived object is made, so a thread made running
  // starts at the first Resume as well.
  (void)CreateSuspended;
}

TThread::~TThread() {
  if (!impl_->thread.joinable()) return;
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();  // released by its own thread after the body
    return;
  }
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    terminated_ = true;
    if (!impl_->resumed) impl_->abandoned = true;
  }
  impl_->gate.notify_all();
  impl_->thread.join();
}

void TThread::Resume() {
  // Notified under the lock: a thread told to end before it started releases itself as soon
  // as it passes the gate, and nothing here may touch the object after that.
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->resumed = true;
  impl_->gate.notify_all();
}

void TThread::Terminate() {
  bool release;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    terminated_ = true;
    impl_->terminateCalled = true;
    release = FreeOnTerminate && impl_->bodyEnded;
  }
  if (release) delete this;  // the body has ended: the destructor only collects the thread
}

}  // namespace vcl
