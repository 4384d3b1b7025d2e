// Scan set-up: the scan start timer, StartScan, and the transfer-error event.
#include <mutex>
#include <string>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/core/timer.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_frame.h"
#include "station/core/scanserver_log.h"
#include "station/window/scanserver.h"
#include "station/window/scanserver_transfer.h"

namespace {

void SetScanFailed(bool failed) {
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  scanserver::ScanFailed = failed;
}

// Bit depth before pixel type: some drivers check the pair against the depth already set.
void SetColourMode(twain::TTwainSource& source, const std::string& ModeText) {
  if (vcl::LowerCase(ModeText) == "ff") {
    source.SetBitDepth(8);
    source.SetPixelType(TWPT_GRAY);
  } else {
    source.SetBitDepth(24);
    source.SetPixelType(TWPT_RGB);
  }
}

scanserver::ScanFrame FrameOf(const std::string& AreaText) {
  long double pw = 0, ph = 0;
  if (scanserver::WiaKind == 1) {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    pw = scanserver::PhysicalWidth;
    ph = scanserver::PhysicalHeight;
  }
  return scanserver::ComputeScanFrame(AreaText, scanserver::WiaKind, pw, ph);
}

}  // namespace

void TForm1::Timer1Timer(vcl::TObject* Sender) {
  Timer1->SetEnabled(false);  // first: a set-up that fails is not tried again
  std::string area, mode;
  std::int32_t resolution = 0;
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    area = scanserver::ScanAreaText;
    mode = scanserver::ScanModeText;
    resolution = scanserver::ScanResolution;
  }
  StartScan(area, mode, static_cast<long double>(resolution));
}

void TForm1::StartScan(const std::string& AreaText, const std::string& ModeText,
                       long double Resolution) {
  twain::TTwainSource* source = Twain1->GetSource(scanserver::SelectedSource);
  if (source == nullptr) {
    // No source at the index (a cancelled selection, or a stop just before the timer fired):
    // no image can come, so the client hears "ERRS" instead of waiting for ever.
    SetScanFailed(true);
    return;
  }
  source->SetLoaded(false);  // every set-up starts from a freshly opened source
  source->SetLoaded(true);
  if (source->SetTransferMechanism(twain::TTwainTransferMode::ttmFile) != twain::crSuccess)
    source->SetTransferMechanism(twain::TTwainTransferMode::ttmNative);
  if (source->TransferMode() == twain::TTwainTransferMode::ttmNative)
    scanserver::AddLogLine("Native mode - slow!!");
  SetColourMode(*source, ModeText);
  source->SetUnits(TWUN_INCHES);
  source->SetXResolution(Resolution);
  source->SetYResolution(Resolution);
  source->SetIndicators(false);
  const scanserver::ScanFrame frame = FrameOf(AreaText);
  source->SetImageLayoutFrame(frame.Left, frame.Top, frame.Right, frame.Bottom);
  scanserver::NoteAcquisitionJob();
  SetScanFailed(!source->EnableSource(false, false));
}

void TForm1::Twain1AcquireError(vcl::TObject* Sender, int Index, std::uint16_t ErrorCode,
                                std::uint16_t Additional) {
  scanserver::AddLogLine("Scanner error !!");
  SetScanFailed(true);
}
