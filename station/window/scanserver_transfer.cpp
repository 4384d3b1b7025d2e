// Image transfer events: the file-transfer set-up, the end of a file transfer and the end of
// a native transfer, each ending with the job's JPEG file and ImageReady.
#include "station/window/scanserver_transfer.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/core/timer.h"
#include "platform/vcl/imaging/bitmap.h"
#include "station/core/rutinok.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_jpeg.h"
#include "station/window/scanserver.h"

namespace scanserver {
namespace {

constexpr std::uint8_t kFormatBmp = 2;
constexpr std::uint8_t kFormatJfif = 4;
constexpr std::size_t kMaxTwainPath = 255;  // TW_STR255 less its NUL

std::optional<vcl::TDateTime> acquisitionJob;  // main thread only
std::string setUpPath;  // the file name of the latest file-transfer set-up; main thread only

// True while the job noted at the scan's enable is still the current one.
bool ImageBelongsToCurrentJob() {
  std::lock_guard<std::mutex> lock(ScanJobLock);
  return !acquisitionJob || *acquisitionJob == ScanId;
}

// The job's image is about to be written anew: the bytes kept of the earlier one go.
void SetImageFilePath(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(ScanJobLock);
    ImageFilePath = path;
  }
  ReleaseImageBytes();
}

// The file is complete: its path and ImageReady in one step, then the client timeout. Every
// image of the job's own acquisition starts it: a running timer keeps counting from the first
// image, and one that the client's "TRANS" stopped runs again for the image now in place, so a
// client that never fetches that one still lets the job close.
void ImageIsReady(const std::string& path, vcl::TTimer& clientTimer) {
  {
    std::lock_guard<std::mutex> lock(ScanJobLock);
    ImageFilePath = path;
    ImageReady = true;
  }
  ReleaseImageBytes();  // a transfer meanwhile may have kept what the file held before
  clientTimer.SetEnabled(true);
}

bool OffersJfif(twain::TwainComponent& twain) {
  twain::TTwainSource* source = twain.GetSource(SelectedSource);
  if (source == nullptr) return false;
  TW_UINT16 itemType = 0;
  std::vector<std::string> values;
  int current = 0, def = 0;
  if (source->GetEnumerationValues(ICAP_IMAGEFILEFORMAT, itemType, values, current, def) !=
      twain::crSuccess)
    return false;
  return std::find(values.begin(), values.end(), "4") != values.end();  // every item counts
}

}  // namespace

std::string ImageFolder() {
  std::string folder = rutinok::ReadEnvVariable("temp");
  if (folder.empty()) folder = rutinok::ReadEnvVariable("tmp");
  if (folder.empty()) folder = vcl::ExtractFileDir(vcl::ParamStr0());
  return folder;
}

std::string ImagePath(const std::string& Extension) { return ImageFolder() + "/sctmp" + Extension; }

void NoteAcquisitionJob() {
  std::lock_guard<std::mutex> lock(ScanJobLock);
  acquisitionJob = ScanId;
}

}  // namespace scanserver

void TForm1::Twain1SourceSetupFileXfer(vcl::TObject* Sender, int Index) {
  TransferExtension = ".bmp";
  TransferFormat = scanserver::kFormatBmp;
  if (scanserver::OffersJfif(*Twain1)) {
    TransferExtension = ".jpg";
    TransferFormat = scanserver::kFormatJfif;
  }
  const std::string path = scanserver::ImagePath(TransferExtension);
  // The driver would write elsewhere, and the station would then look for a file that
  // never comes: refuse the transfer plainly instead.
  if (path.size() > scanserver::kMaxTwainPath)
    throw vcl::EInOutError("Image file path too long for the scanner (over 255 characters): " +
                           path);
  scanserver::setUpPath = path;
  if (scanserver::ImageBelongsToCurrentJob()) scanserver::SetImageFilePath(path);
  if (twain::TTwainSource* source = Twain1->GetSource(scanserver::SelectedSource))
    source->SetupFileTransfer(path, TransferFormat == scanserver::kFormatJfif
                                        ? twain::TTwainFormat::tfJPEG
                                        : twain::TTwainFormat::tfBMP);
}

void TForm1::Twain1SourceFileTransfer(vcl::TObject* Sender, int Index, const std::string& Filename,
                                      twain::TTwainFormat Format, bool& Cancel) {
  if (!scanserver::ImageBelongsToCurrentJob()) {
    if (TransferFormat == scanserver::kFormatBmp) vcl::DeleteFile(scanserver::setUpPath);
    return;
  }
  const std::string path = scanserver::ReadImageFilePath();
  if (TransferFormat != scanserver::kFormatBmp) {  // the driver's JPEG, passed on untouched
    scanserver::ImageIsReady(path, *Timer2);
    return;
  }
  const std::string jpg = vcl::ChangeFileExt(path, ".jpg");
  scanserver::ConvertBmpToJpeg(path, jpg);
  scanserver::ImageIsReady(jpg, *Timer2);
}

void TForm1::Twain1TwainAcquire(vcl::TObject* Sender, int Index, vcl::TBitmap& Image,
                                bool& Cancel) {
  if (!scanserver::ImageBelongsToCurrentJob()) return;
  const std::string bmp = scanserver::ImagePath(".bmp");
  scanserver::SetImageFilePath(bmp);
  Image.SaveToFile(bmp);
  const std::string jpg = vcl::ChangeFileExt(bmp, ".jpg");
  scanserver::ConvertBmpToJpeg(bmp, jpg);
  scanserver::ImageIsReady(jpg, *Timer2);
}
