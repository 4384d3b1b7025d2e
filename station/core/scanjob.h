// Scan-job state and station state of the main window's module scanserver, shared with the
// network service under ScanJobLock, and the composite steps that run under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vcl/core/shared_file.h"
#include "platform/vcl/core/sysutils.h"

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

// The two steps the core asks of the window's timers, run on the main thread: arm the scan
// start, stop the client timer. The main window binds them when it is made and unbinds them
// when it ends; unbound (or empty), a step does nothing. Main thread only.
struct TimerSteps {
  std::function<void()> ArmScanStart;
  std::function<void()> StopClientTimer;
};
void BindTimerSteps(const void* owner, TimerSteps steps);
void UnbindTimerSteps(const void* owner);  // only while owner's binding is the current one

// Any thread: posts the arming of the scan start to the main thread.
void PostArmScanStart();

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
// An opened job also posts the stop of the client timer, so that a client timer left running
// by an earlier job never counts into the new one.
OpenScanJobResult OpenScanJob();
void StoreScanRequest(std::int32_t resolution, std::string areaText, std::string modeText);
CheckScanJobResult CheckScanJob(const std::string& idText);  // Ready posts the timer's stop
void CloseScanJob();
// Closes the job only while it is still the one with this id (a STARTSCAN whose reply was lost
// must not close a job that another client opened meanwhile).
void CloseScanJobIfCurrent(const std::string& idText);
std::string BuildParameterReply();
std::string ReadImageFilePath();  // one locked read

// The image's bytes for its transfers: read whole by the first one and kept for the next
// ones until the image changes (ReleaseImageBytes) or its file is replaced; earlier bytes go
// once no transfer uses them. Raises EInOutError as ReadSharedFile does. Connection threads.
std::shared_ptr<const vcl::TSharedFileBytes> ReadImageBytes(const std::string& path);
// Any thread, never under ScanJobLock: the job's image file is written anew or deleted.
void ReleaseImageBytes();
// What is kept of the image now (nothing when empty).
std::shared_ptr<const vcl::TSharedFileBytes> KeptImageBytes();

// The scan id text of a date-time.
std::string ScanIdText(vcl::TDateTime id);

// Main thread: the client timeout's expiry step (stop the client timer, close the job, log).
// Only a job whose image is ready is closed and logged; an expiry left over from an earlier job
// that comes before the stop posted at the opening leaves a job that is still scanning alone.
void ClientTimeoutExpired();

// Every field back to its initial value (process start), the timer steps unbound; for tests.
// Main thread.
void ResetStateForTest();

}  // namespace scanserver
