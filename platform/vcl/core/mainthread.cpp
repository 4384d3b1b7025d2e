// The main thread's queue of steps. Other threads never touch a Qt object: they append under
// our own lock and wake the main loop through an eventfd, which a QSocketNotifier of the main
// thread watches. The notifier is made when the QCoreApplication is made, so steps posted
// before it exists run once it processes events.
#include "platform/vcl/core/mainthread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/vcl/core/sysutils.h"

namespace vcl {

namespace {

struct Queue {
  std::mutex lock;
  std::deque<std::function<void()>> steps;
  bool ended = false;
  int wakeFd = -1;
  bool signalled = false;  // wakeFd holds a count: steps is not empty
};

// Never destroyed: a thread may still post while the process exits.
Queue& TheQueue() {
  static Queue* q = new Queue;
  return *q;
}

std::atomic<bool> loopEnded{false};
std::atomic<std::thread::id> mainThreadId{};
QSocketNotifier* notifier = nullptr;  // main thread

// This thread's hold of the wake-up, and whether it posted meanwhile.
thread_local bool wakeHeld = false;
thread_local bool wakeOwed = false;

// How long one wake-up may run steps before the loop sees to its other events.
constexpr std::chrono::milliseconds kTurn{5};

// The helpers below run under q.lock.
int WakeFd(Queue& q) {
  if (q.wakeFd < 0) q.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return q.wakeFd;
}

void Signal(Queue& q) {
  if (q.signalled || WakeFd(q) < 0) return;
  const std::uint64_t one = 1;
  q.signalled = ::write(q.wakeFd, &one, sizeof one) == sizeof one;
}

void Unsignal(Queue& q) {
  if (!q.signalled) return;
  std::uint64_t count = 0;
  if (::read(q.wakeFd, &count, sizeof count) == sizeof count) q.signalled = false;
}

bool TakeOne(std::function<void()>& step) {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  if (q.ended || q.steps.empty()) {
    Unsignal(q);
    return false;
  }
  step = std::move(q.steps.front());
  q.steps.pop_front();
  if (q.steps.empty()) Unsignal(q);
  return true;
}

void RunStep(std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    HandleException(std::current_exception());
  }
  step = nullptr;  // what the step holds goes before the next one runs
}

// Every waiting step per wake-up, one at a time and in order, for at most one turn's worth
// of time. While steps remain the descriptor stays readable, so the loop (and a modal loop
// that a step opens) gets to its timers and other events and then comes back for the rest.
void OnWake() {
  const auto until = std::chrono::steady_clock::now() + kTurn;
  std::function<void()> step;
  while (TakeOne(step)) {
    RunStep(step);
    if (std::chrono::steady_clock::now() >= until) break;
  }
}

void TearDown() {
  delete notifier;
  notifier = nullptr;
  mainThreadId.store(std::thread::id());
}

void SetUp() {
  mainThreadId.store(std::this_thread::get_id());
  int fd = -1;
  {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    fd = WakeFd(q);
  }
  if (fd >= 0) {
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [] { OnWake(); });
  }
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                   [] { MainLoopEnded(); });
  qAddPostRoutine(TearDown);
}

}  // namespace

}  // namespace vcl

static void MainThreadQueueSetUp() { vcl::SetUp(); }
Q_COREAPP_STARTUP_FUNCTION(MainThreadQueueSetUp)

namespace vcl {

void QueueToMainThread(std::function<void()> step) {
  if (!step) return;
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  if (q.ended) return;  // dropped at once
  q.steps.push_back(std::move(step));
  if (wakeHeld)
    wakeOwed = true;
  else
    Signal(q);
}

void HoldMainThreadWake() { wakeHeld = true; }

void ReleaseMainThreadWake() {
  wakeHeld = false;
  if (!wakeOwed) return;
  wakeOwed = false;
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  if (!q.ended && !q.steps.empty()) Signal(q);  // else the loop has taken them meanwhile
}

bool IsMainThread() {
  const std::thread::id id = mainThreadId.load();
  return id != std::thread::id() && id == std::this_thread::get_id();
}

void MainLoopEnded() {
  std::deque<std::function<void()>> dropped;
  Queue& q = TheQueue();
  {
    std::lock_guard<std::mutex> guard(q.lock);
    q.ended = true;
    loopEnded.store(true);
    dropped.swap(q.steps);
    Unsignal(q);
  }
}

bool HasMainLoopEnded() { return loopEnded.load(); }

void RunQueuedSteps() {
  std::function<void()> step;
  while (TakeOne(step)) RunStep(step);
}

void ResetMainLoopForTest() {
  std::deque<std::function<void()>> dropped;
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  q.ended = false;
  loopEnded.store(false);
  dropped.swap(q.steps);
  Unsignal(q);
}

}  // namespace vcl
