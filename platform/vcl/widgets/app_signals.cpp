/*
 * Carries termination signals from a signal handler, where little is allowed, into the Qt event
 * loop. The handler writes to one end of a socket pair, a notifier watches the other, and Drain
 * then runs the stored callback.
 */
#include "platform/vcl/widgets/app_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace vcl {

namespace {

int signalFds[2] = {-1, -1};  // [0] written by the handler, [1] watched by the loop
std::function<void()> closeRequest;
QSocketNotifier* notifier = nullptr;

extern "C" void OnCloseSignal(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signalFds[0], &byte, 1);  // full pipe: one is enough
  errno = saved;
}

void Drain() {
  char buf[64];
  // The socket is non-blocking, so the loop ends once it is empty; signals that piled up lead to
  // one callback.
  while (::read(signalFds[1], buf, sizeof buf) > 0) {
  }
  if (closeRequest) closeRequest();
}

void DropNotifier() {
  delete notifier;
  notifier = nullptr;
}

}  // namespace

void InstallCloseSignals(std::function<void()> onSignal) {
  closeRequest = std::move(onSignal);
  if (signalFds[0] < 0 &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalFds) != 0) {
    signalFds[0] = signalFds[1] = -1;
    return;
  }
  if (notifier == nullptr) {
    notifier = new QSocketNotifier(signalFds[1], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [] { Drain(); });
    qAddPostRoutine(DropNotifier);
  }
  struct sigaction sa {};
  sa.sa_handler = OnCloseSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace vcl
