// TTimer over QTimer: periodic, on the main thread's event loop.
#include "platform/vcl/core/timer.h"

#include <QTimer>
#include <cstdint>
#include <exception>

#include "platform/vcl/core/mainthread.h"

namespace vcl {

struct TTimer::Impl {
  QTimer timer;
  unsigned interval = 1000;
  bool enabled = true;  // as the class library makes it: enabled, 1000 ms

  // An interval of 0 keeps the timer enabled but silent, as the class library does.
  void Apply() {
    if (enabled && interval > 0) {
      timer.start(static_cast<int>(interval));
    } else {
      timer.stop();
    }
  }
};

TTimer::TTimer() : impl_(std::make_unique<Impl>()) {
  impl_->timer.setTimerType(Qt::PreciseTimer);
  impl_->timer.setSingleShot(false);
  QObject::connect(&impl_->timer, &QTimer::timeout, [this] {
    if (!OnTimer) return;
    try {
      OnTimer();
    } catch (...) {
      HandleException(std::current_exception());
    }
  });
  impl_->Apply();
}

TTimer::~TTimer() = default;

unsigned TTimer::Interval() const { return impl_->interval; }

void TTimer::SetInterval(unsigned ms) {
  if (ms > static_cast<unsigned>(INT32_MAX)) ms = static_cast<unsigned>(INT32_MAX);
  impl_->interval = ms;
  impl_->Apply();  // a running timer counts anew
}

bool TTimer::Enabled() const { return impl_->enabled; }

void TTimer::SetEnabled(bool on) {
  if (on == impl_->enabled) return;  // a running timer keeps its count
  impl_->enabled = on;
  impl_->Apply();
}

int TTimer::RemainingTime() const {
  return impl_->timer.isActive() ? impl_->timer.remainingTime() : -1;
}

}  // namespace vcl
