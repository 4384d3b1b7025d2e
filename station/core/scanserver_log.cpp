// The activity log and the hand-off to the main thread.
#include "station/core/scanserver_log.h"

#include <atomic>
#include <utility>

#include "platform/vcl/core/console.h"
#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/sysutils.h"

namespace scanserver {

namespace {

std::function<void(const std::string&)> logSink;  // main thread
std::atomic<bool> logToStdout{true};

std::string LogLine(vcl::TDateTime at, const std::string& Msg) {
  std::string line = vcl::DateTimeToStr(at);
  line += ' ';
  line += Msg;
  return line;
}

}  // namespace

void AddLogLine(const std::string& Msg) {
  const vcl::TDateTime at = vcl::Now();  // stamped at the call
  if (vcl::IsMainThread()) {
    AppendLogLine(LogLine(at, Msg));
    return;
  }
  // The text is made on the main thread: the calling thread only takes the time.
  PostToMainThread([at, Msg] { AppendLogLine(LogLine(at, Msg)); });
}

void PostToMainThread(std::function<void()> step) { vcl::QueueToMainThread(std::move(step)); }

void SetLogSink(std::function<void(const std::string& line)> sink) { logSink = std::move(sink); }

void SetLogToStdout(bool on) { logToStdout.store(on); }

void AppendLogLine(const std::string& line) {
  // Empty before SetLogSink and after it is given nullptr; calling an empty std::function would
  // throw.
  if (logSink) logSink(line);
  if (logToStdout.load()) {
    std::string text = line;
    text += '\n';
    vcl::WriteConsoleText(stdout, text);
  }
}

}  // namespace scanserver
