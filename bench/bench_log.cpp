// The activity log's cost on the main thread: lines per second into a memo laid out as the
// main window's, and the memory the log keeps per line.
//
//   bench_log [seconds per figure, default 3] [lines for the memory figure, default 1000000]
//             [line size: 80 or 16384, default both]
//
// Run it offscreen (QT_QPA_PLATFORM=offscreen) and on a display (xvfb-run, or DISPLAY set);
// the memo's window is shown either way, so whatever the platform draws is counted.
// Figures: lines logged on the main thread (AddLogLine there), and lines logged by four
// connection-like threads that the main thread appends from its queue; both until every line
// is in the memo and the window has been drawn.
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/widgets/controls.h"
#include "station/core/scanserver_log.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A message that, with the stamp before it, makes a line of about `bytes` bytes.
std::string Message(std::size_t bytes, int n) {
  std::string m = "Bad params: \"GETIMAGE;" + std::to_string(n) + "\" from: 127.0.0.1 ";
  const std::size_t stamp = 20;  // "MM/DD/YY HH:MM:SS " in the C locale
  while (m.size() + stamp < bytes) m += static_cast<char>('a' + (m.size() % 26));
  return m.substr(0, bytes > stamp ? bytes - stamp : 1);
}

// The log box as the main window lays it out.
struct LogWindow {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  QPlainTextEdit* edit = new QPlainTextEdit(window.get());
  std::unique_ptr<vcl::TMemo> memo;
  long added = 0;  // lines handed to the memo; reading its lines would put them in place

  LogWindow() {
    window->resize(427, 279);
    edit->setGeometry(0, 0, 427, 169);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit->setReadOnly(false);
    memo = std::make_unique<vcl::TMemo>(edit);
    memo->Lines().Add("");
    scanserver::SetLogSink([this](const std::string& line) {
      memo->Lines().Add(line);
      ++added;
    });
    window->show();
    Settle();
  }
  ~LogWindow() { scanserver::SetLogSink(nullptr); }

  // Runs the loop until nothing is left to do, drawing included.
  static void Settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }
  int Count() const { return memo->Lines().Count(); }
};

struct Figure {
  long lines = 0;
  double seconds = 0;
  bool complete = true;
};

// AddLogLine on the main thread, line after line, until the time is up.
Figure OnMainThread(std::size_t bytes, double limit) {
  LogWindow w;
  std::vector<std::string> messages;
  for (int i = 0; i < 64; ++i) messages.push_back(Message(bytes, i));
  Figure f;
  const auto start = Clock::now();
  while (Seconds(Clock::now() - start) < limit) {
    for (int i = 0; i < 64; ++i) scanserver::AddLogLine(messages[static_cast<std::size_t>(i)]);
    f.lines += 64;
  }
  w.Settle();
  f.seconds = Seconds(Clock::now() - start);
  f.complete = w.Count() == f.lines + 1;
  return f;
}

// Four threads log `total` lines as fast as they can; the main thread runs its loop until
// every line is in the memo or the time is up.
Figure FromThreads(std::size_t bytes, long total, double limit) {
  LogWindow w;
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([=] {
      const std::string m = Message(bytes, t);
      for (long i = t; i < total; i += kThreads) scanserver::AddLogLine(m);
    });
  }
  Figure f;
  while (w.added < total && Seconds(Clock::now() - start) < limit)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  for (auto& t : threads) t.join();
  f.complete = w.Count() == total + 1;
  f.lines = w.Count() - 1;
  w.Settle();
  f.seconds = Seconds(Clock::now() - start);
  if (!f.complete) {  // the rest is dropped, so the next figure starts clean
    vcl::MainLoopEnded();
    vcl::ResetMainLoopForTest();
  }
  return f;
}

void Print(const char* what, std::size_t bytes, const Figure& f) {
  std::printf("%-34s %6zu-byte lines: %9.0f lines/s (%ld lines in %.2f s%s)\n", what, bytes,
              static_cast<double>(f.lines) / f.seconds, f.lines, f.seconds,
              f.complete ? "" : ", time up before all were in");
  std::fflush(stdout);
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// What a million short lines in the memo cost the process, per line.
void Memory(long lines) {
  ::malloc_trim(0);
  const long before = ResidentBytes();
  LogWindow w;
  const std::string m = Message(80, 0);
  const auto start = Clock::now();
  for (long i = 0; i < lines; ++i) {
    scanserver::AddLogLine(m);
    if (i % 4096 == 0) QCoreApplication::processEvents();
  }
  w.Settle();
  const double secs = Seconds(Clock::now() - start);
  ::malloc_trim(0);
  const long after = ResidentBytes();
  std::printf(
      "memory: %ld 80-byte lines: %.0f bytes per line (resident %.1f MB -> %.1f MB; %.1f s; "
      "%d lines in the memo)\n",
      lines, static_cast<double>(after - before) / static_cast<double>(lines),
      static_cast<double>(before) / 1e6, static_cast<double>(after) / 1e6, secs, w.Count());
}

}  // namespace

int main(int argc, char** argv) {
  const double limit = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 3.0;
  const long memoryLines = argc > 2 && std::atol(argv[2]) > 0 ? std::atol(argv[2]) : 1000000;
  QApplication app(argc, argv);
  scanserver::SetLogToStdout(false);  // the terminal is not what is measured
  std::printf("platform: %s\n", QGuiApplication::platformName().toUtf8().constData());
  const std::size_t only = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 0;
  for (std::size_t bytes : {std::size_t{80}, std::size_t{16384}}) {
    if (only != 0 && bytes != only) continue;
    Print("logged on the main thread", bytes, OnMainThread(bytes, limit));
    const long total = bytes > 1000 ? 20000 : 1000000;
    Print("logged by 4 threads, main appends", bytes, FromThreads(bytes, total, limit));
  }
  Memory(memoryLines);
  return 0;
}
