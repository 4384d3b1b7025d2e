// Test helpers for the scan-job state, the regional settings and the activity log.
//
//   ScopedRegional       Fixes the regional settings for its lifetime (decimal separator,
//                        short date "dd/mm/yyyy" with '/', 24-hour time with ':' unless told
//                        otherwise); the process locale is back afterwards.
//   ScopedScanState      Every scan-job and station field at its initial value, before and
//                        after; also the timer steps unbound.
//   BindTimers           Binds the core's timer steps to a test's timers as the main window
//                        binds its Timer1 and Timer2. Main thread.
//   LogCapture           Collects the lines that reach the main thread's log (and keeps them
//                        off standard output) for its lifetime. Main thread. Lines logged on
//                        other threads arrive when the main thread runs its queue (PumpUntil of
//                        core_qt.h, or vcl::RunQueuedSteps); without an application object
//                        (EnsureQtApplication) even the main thread's own lines wait there.
// Header only, so that a test program links it with its own station_core.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/core/timer.h"
#include "platform/win/regional.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_log.h"

namespace testsupport {

inline win::RegionalSettings DayMonthYear24h(char decimalSeparator = '.') {
  win::RegionalSettings rs;
  rs.DecimalSeparator = decimalSeparator;
  rs.DateSeparator = '/';
  rs.TimeSeparator = ':';
  rs.ShortDateFormat = "dd/mm/yyyy";
  rs.TwelveHourClock = false;
  rs.LeadingZeroHour = true;
  return rs;
}

class ScopedRegional {
 public:
  explicit ScopedRegional(char decimalSeparator = '.')
      : ScopedRegional(DayMonthYear24h(decimalSeparator)) {}
  explicit ScopedRegional(const win::RegionalSettings& settings) {
    win::SetRegionalOverride(settings);
  }
  ~ScopedRegional() { win::SetRegionalOverride(std::nullopt); }
  ScopedRegional(const ScopedRegional&) = delete;
  ScopedRegional& operator=(const ScopedRegional&) = delete;
};

class ScopedScanState {
 public:
  ScopedScanState() { Reset(); }
  ~ScopedScanState() { Reset(); }
  ScopedScanState(const ScopedScanState&) = delete;
  ScopedScanState& operator=(const ScopedScanState&) = delete;

 private:
  static void Reset() { scanserver::ResetStateForTest(); }
};

// The scan start arms scanStart, the client timer's stop stops clientTimer; a null timer's
// step does nothing. Until scanserver::UnbindTimerSteps(owner).
inline void BindTimers(const void* owner, vcl::TTimer* scanStart, vcl::TTimer* clientTimer) {
  scanserver::TimerSteps steps;
  if (scanStart != nullptr) steps.ArmScanStart = [scanStart] { scanStart->SetEnabled(true); };
  if (clientTimer != nullptr) {
    steps.StopClientTimer = [clientTimer] { clientTimer->SetEnabled(false); };
  }
  scanserver::BindTimerSteps(owner, std::move(steps));
}

class LogCapture {
 public:
  LogCapture() {
    scanserver::SetLogToStdout(false);
    scanserver::SetLogSink([this](const std::string& line) { lines_.push_back(line); });
  }
  ~LogCapture() {
    scanserver::SetLogSink(nullptr);
    scanserver::SetLogToStdout(true);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& Lines() const { return lines_; }

  // The message of each line, with the settings of DayMonthYear24h: the text after
  // "dd/mm/yyyy hh:mm:ss " (or after "dd/mm/yyyy " for a line stamped at 00:00:00).
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      std::size_t start = line.size() >= 11 ? 11 : line.size();
      if (line.size() >= 20 && line[13] == ':' && line[16] == ':' && line[19] == ' ') start = 20;
      out.push_back(line.substr(start));
    }
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace testsupport
