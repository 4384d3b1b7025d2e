// Scan-job state and station state, and the composite steps that run under ScanJobLock.
#include "station/core/scanjob.h"

#include "station/core/scanserver_log.h"

namespace scanserver {

std::mutex ScanJobLock;

bool ScannerBusy = false;
vcl::TDateTime ScanId = 0;
bool ImageReady = false;
bool ScanFailed = false;
std::int32_t ScanResolution = 0;
std::string ScanAreaText;
std::string ScanModeText;
std::string ImageFilePath;

std::atomic<bool> ServerRunning{false};
std::int32_t SelectedSource = -1;
std::vector<std::string> ResolutionList;
double PhysicalWidth = 0;
double PhysicalHeight = 0;
std::uint8_t WiaKind = 0;
std::string ServerDescription;
std::string SourceProductName;

namespace {

vcl::TKeptFileBytes imageBytes;

// Main thread only.
const void* TimerStepsOwner = nullptr;
TimerSteps BoundTimerSteps;

// Steps posted to the main thread; they run what is bound when they run.
void ArmScanStart() {
  if (BoundTimerSteps.ArmScanStart) BoundTimerSteps.ArmScanStart();
}
void StopClientTimer() {
  if (BoundTimerSteps.StopClientTimer) BoundTimerSteps.StopClientTimer();
}

}  // namespace

void BindTimerSteps(const void* owner, TimerSteps steps) {
  TimerStepsOwner = owner;
  BoundTimerSteps = std::move(steps);
}

void UnbindTimerSteps(const void* owner) {
  if (TimerStepsOwner != owner) return;
  TimerStepsOwner = nullptr;
  BoundTimerSteps = {};
}

void PostArmScanStart() { PostToMainThread(ArmScanStart); }

std::string ScanIdText(vcl::TDateTime id) { return vcl::FloatToStr(id); }

OpenScanJobResult OpenScanJob() {
  std::lock_guard<std::mutex> guard(ScanJobLock);
  OpenScanJobResult r;
  if (ScannerBusy) {
    r.Busy = true;
    return r;
  }
  ScannerBusy = true;
  ScanId = vcl::Now();
  ImageReady = false;
  ScanFailed = false;
  // A client timer still running from an earlier job must not count into this one.
  PostToMainThread(StopClientTimer);
  r.ScanIdText = ScanIdText(ScanId);
  return r;
}

void StoreScanRequest(std::int32_t resolution, std::string areaText, std::string modeText) {
  std::lock_guard<std::mutex> guard(ScanJobLock);
  ScanResolution = resolution;
  ScanAreaText = std::move(areaText);
  ScanModeText = std::move(modeText);
}

CheckScanJobResult CheckScanJob(const std::string& idText) {
  std::lock_guard<std::mutex> guard(ScanJobLock);
  CheckScanJobResult r;
  r.CurrentScanIdText = ScanIdText(ScanId);
  const bool matches = idText == r.CurrentScanIdText;
  if (matches && ScanFailed) {
    ScannerBusy = false;
    r.Outcome = ScanJobOutcome::Failed;
  } else if (matches && !ImageReady) {
    r.Outcome = ScanJobOutcome::NotReady;
  } else if (matches) {
    PostToMainThread(StopClientTimer);  // in this step, so stops arrive in decision order
    r.Outcome = ScanJobOutcome::Ready;
  } else {
    r.Outcome = ScanJobOutcome::Invalid;
  }
  return r;
}

void CloseScanJob() {
  std::lock_guard<std::mutex> guard(ScanJobLock);
  ScannerBusy = false;
}

void CloseScanJobIfCurrent(const std::string& idText) {
  std::lock_guard<std::mutex> guard(ScanJobLock);
  if (ScanIdText(ScanId) == idText) ScannerBusy = false;
}

std::string BuildParameterReply() {
  std::lock_guard<std::mutex> guard(ScanJobLock);
  std::string text = ServerDescription;
  text += " (";
  text += SourceProductName;
  text += ");";
  text += vcl::FloatToStr(PhysicalWidth);
  text += ';';
  text += vcl::FloatToStr(PhysicalHeight);
  text += ';';
  for (const std::string& r : ResolutionList) {
    text += r;
    text += '#';
  }
  return text;
}

std::string ReadImageFilePath() {
  std::lock_guard<std::mutex> guard(ScanJobLock);
  return ImageFilePath;
}

std::shared_ptr<const vcl::TSharedFileBytes> ReadImageBytes(const std::string& path) {
  return imageBytes.Read(path);
}

void ReleaseImageBytes() { imageBytes.Release(); }

std::shared_ptr<const vcl::TSharedFileBytes> KeptImageBytes() { return imageBytes.Kept(); }

void ClientTimeoutExpired() {
  StopClientTimer();
  bool expired = false;
  {
    std::lock_guard<std::mutex> guard(ScanJobLock);
    // Only a job with an image waits for its client. A timer left over from an earlier job
    // whose expiry comes before the posted stop must not close a job that is still scanning.
    expired = ImageReady;
    if (expired) ScannerBusy = false;
  }
  if (expired) AddLogLine("Client does not respond...image is dropped...");
}

void ResetStateForTest() {
  ReleaseImageBytes();
  TimerStepsOwner = nullptr;
  BoundTimerSteps = {};
  std::lock_guard<std::mutex> guard(ScanJobLock);
  ScannerBusy = false;
  ScanId = 0;
  ImageReady = false;
  ScanFailed = false;
  ScanResolution = 0;
  ScanAreaText.clear();
  ScanModeText.clear();
  ImageFilePath.clear();
  ServerRunning.store(false);
  SelectedSource = -1;
  ResolutionList.clear();
  PhysicalWidth = 0;
  PhysicalHeight = 0;
  WiaKind = 0;
  ServerDescription.clear();
  SourceProductName.clear();
}

}  // namespace scanserver
