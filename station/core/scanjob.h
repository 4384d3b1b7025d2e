// Scan-job state and station state of the main window's module scanserver, shared with the
// network service under ScanJobLock, and the composite steps that run under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vcl/core/sysutils.h"

namespace vcl {
class TTimer;
}

namespace scanserver {

// One process-wide, non-re-entrant lock. Held for one plain access or one composite step,
// never across network or file I/O, a window or TWAIN call, or a wait. Taken before the
// main-thread queue's own lock, never after it.
extern std::mutex ScanJobLock;

// Scan-job state (guarded by ScanJobLock).
extern bool ScannerBusy;
extern vcl::TDateTime ScanId;
extern bool ImageReady;
extern bool ScanFailed;
extern std::int32_t ScanResolution;
extern std::string ScanAreaText;
extern std::string ScanModeText;
extern std::string ImageFilePath;

// Station state.
extern std::atomic<bool> ServerRunning;          // written by the main thread only
extern std::int32_t SelectedSource;              // main thread only; -1 for none
extern std::vector<std::string> ResolutionList;  // guarded
extern double PhysicalWidth;                     // guarded
extern double PhysicalHeight;                    // guarded
extern std::uint8_t WiaKind;                     // main thread only
extern std::string ServerDescription;            // guarded
extern std::string SourceProductName;            // guarded

// The window's timers (main thread only): Timer1 is the scan-start hand-off, Timer2 the
// client timeout. Set when the main window is made; null before (posted steps then do nothing).
extern vcl::TTimer* Timer1;
extern vcl::TTimer* Timer2;

struct OpenScanJobResult {
  bool Busy = false;
  std::string ScanIdText;  // the new job's id when opened
};
enum class ScanJobOutcome { Failed, NotReady, Ready, Invalid };
struct CheckScanJobResult {
  ScanJobOutcome Outcome = ScanJobOutcome::Invalid;
  std::string CurrentScanIdText;
};

// Connection threads (and the main thread for CloseScanJob).
// An opened job also posts the stop of Timer2, so that a client timer left running by an
// earlier job never counts into the new one.
OpenScanJobResult OpenScanJob();
void StoreScanRequest(std::int32_t resolution, std::string areaText, std::string modeText);
CheckScanJobResult CheckScanJob(const std::string& idText);  // Ready posts the stop of Timer2
void CloseScanJob();
// Closes the job only while it is still the one with this id (a STARTSCAN whose reply was lost
// must not close a job that another client opened meanwhile).
void CloseScanJobIfCurrent(const std::string& idText);
std::string BuildParameterReply();
std::string ReadImageFilePath();  // one locked read

// The scan id text of a date-time.
std::string ScanIdText(vcl::TDateTime id);

// Main thread: the client timeout's expiry step (stop Timer2, close the job, log). Only a job
// whose image is ready is closed and logged; an expiry left over from an earlier job that
// comes before the stop posted at the opening leaves a job that is still scanning alone.
void ClientTimeoutExpired();

// Every field back to its initial value (process start); for tests.
void ResetStateForTest();

}  // namespace scanserver
