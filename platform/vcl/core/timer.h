// TTimer: a main-thread timer over Qt's event loop. Main thread only.
#pragma once

#include <functional>
#include <memory>

namespace vcl {

class TTimer {
 public:
  // Made as the class library makes it: enabled, with an interval of 1000 ms.
  TTimer();
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  unsigned Interval() const;
  void SetInterval(unsigned ms);  // a running timer restarts its count; 0 keeps it silent
  bool Enabled() const;
  // true on a running timer changes nothing (it keeps its count); false stops it.
  void SetEnabled(bool on);
  // Milliseconds until the next expiry of a running timer; -1 while it is stopped or silent.
  int RemainingTime() const;

  // Runs every Interval ms while enabled; an exception goes to HandleException.
  std::function<void()> OnTimer;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vcl
