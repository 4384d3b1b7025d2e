// TThread: a worker thread object of the class library.
#pragma once

#include <atomic>
#include <memory>

namespace vcl {

class TThread {
 public:
  // Makes the operating-system thread; suspended until Resume. Raises EThread
  // "Thread creation error: %s" when the system cannot make it.
  explicit TThread(bool CreateSuspended);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Resume();
  // Sets Terminated; does not wait. With FreeOnTerminate the object is released once its
  // body has ended and Terminate has been called, whichever comes last.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  bool FreeOnTerminate = false;

 protected:
  virtual void Execute() = 0;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> terminated_{false};
  friend struct ThreadAccess;
};

}  // namespace vcl
