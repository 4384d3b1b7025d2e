// The activity log and the hand-off to the main thread (module scanserver).
#pragma once

#include <functional>
#include <string>

namespace scanserver {

// Any thread. The line is "DateTimeToStr(Now) Msg", stamped at the call; appended at once on
// the main thread, else handed to the main thread with PostToMainThread, which makes its text.
void AddLogLine(const std::string& Msg);

// Any thread. The step runs on the main thread in the order posted; the caller does not wait.
void PostToMainThread(std::function<void()> step);

// Main thread. Where finished lines go: the window's Memo1 once it exists. Every line is also
// written to standard output.
void SetLogSink(std::function<void(const std::string& line)> sink);
// Main thread. Appends a finished line (the sink and standard output).
void AppendLogLine(const std::string& line);

// Any thread. Whether finished lines are also written to standard output (on by default;
// benchmarks and fuzzers switch it off).
void SetLogToStdout(bool on);

}  // namespace scanserver
