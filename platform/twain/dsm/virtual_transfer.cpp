// The virtual driver's acquisition: the worker's scan, the pending images and the file and
// native transfers.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/twain/dsm/virtual_source.h"
#include "platform/vcl/core/file_io.h"
#include "platform/vcl/imaging/jpeg.h"

namespace twaindsm {

// An int, because the "*" precision of printf takes one.
constexpr int kNameField = static_cast<int>(sizeof(TW_STR32));

// Body of the worker thread for one enable. "run" is that enable's number: once run_ has moved on,
// this worker must neither publish an image nor post a message.
void VirtualSource::WorkerBody(TW_WINDOW* window, std::uint64_t run) {
  const ScanSettings settings = settings_;  // fixed while enabled (set only in state 4)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits out the scan time, but ends early when stop_ is set and wake_ notified. The predicate
    // keeps a spurious wake-up from shortening the delay.
    wake_.wait_for(lock, std::chrono::milliseconds(desc_.delayMs), [this] { return stop_; });
    if (stop_ || run != run_) return;
  }
  TW_UINT16 msg = MSG_CLOSEDSREQ;
  if (!desc_.closeRequest) {
    std::unique_ptr<vcl::TBitmap> image;
    TW_UINT16 error = TWCC_SUCCESS;
    try {
      // Scanned without the lock, so that triplets on the application's thread need not wait for a
      // long scan.
      image = std::make_unique<vcl::TBitmap>(ScanGlass(desc_, areaWidth_, areaHeight_, settings));
    } catch (const std::bad_alloc&) {
      // Must come before the std::exception handler, which would otherwise take this case as well
      // and report an operation error.
      error = TWCC_LOWMEMORY;
    } catch (const std::exception& e) {
      // The precision keeps the print within the field: 34 characters fill it with no NUL.
      std::fprintf(stderr, "twain: %.*s: scan failed: %s\n", kNameField, identity_.ProductName,
                   e.what());
      error = TWCC_OPERATIONERROR;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again because a stop may have arrived during the scan; the finished image is then
    // dropped.
    if (stop_ || run != run_) return;
    image_ = std::move(image);
    scanError_ = error;
    pending_ = desc_.images;
    // A failed scan reaches state 6 too, with no image and scanError_ set: the application is told
    // a transfer is ready and gets the error when it asks for it. The state is set before the
    // message is posted, since the receiver may start the transfer at once.
    state_ = 6;
    msg = MSG_XFERREADY;
  }
  // Posted outside the lock: the window's owner may call back into the source.
  if (window && window->Post) window->Post(window->Context, &identity_, msg);
}

// Requires ICAP_XFERMECH to be in caps_, as the lookup result is used untested.
TW_UINT16 VirtualSource::CurrentMechanism() const {
  const auto it = caps_.find(ICAP_XFERMECH);
  const CapabilitySpec& s = it->second.capSpec;
  if (s.values.empty()) return TWSX_NATIVE;
  return static_cast<TW_UINT16>(s.values[s.currentIndex].number);
}

bool VirtualSource::OffersFormat(TW_UINT16 format) const {
  if (format == TWFF_BMP) return true;  // every source writes BMP files
  const auto it = caps_.find(ICAP_IMAGEFILEFORMAT);
  if (it == caps_.end()) return false;
  const CapabilitySpec& s = it->second.capSpec;
  if (format != TWFF_JFIF) return false;  // the only other format this driver writes
  if (s.container == TWON_RANGE) {
    return s.min.number <= format && format <= s.max.number;
  }
  // String items take part through their numeric text: "4" matches JFIF, while a text that is no
  // number is NaN and matches nothing.
  for (const CapItem& v : s.values) {
    if (v.number == format) return true;
  }
  return false;
}

// With two images, MSG_ENDXFER after the first transfer leaves one pending and returns to state 6;
// after the second it leaves none and goes to state 5. In state 6 it discards the waiting image
// without a transfer.
Reply VirtualSource::PendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS* p) {
  if (!p) return Fail(TWCC_BADVALUE);
  std::lock_guard<std::mutex> lock(mutex_);
  switch (msg) {
    case MSG_GET:
      break;
    case MSG_ENDXFER:
      if (state_ != 6 && state_ != 7) return Fail(TWCC_SEQERROR);
      if (pending_ > 0) --pending_;
      state_ = pending_ > 0 ? 6 : 5;
      break;
    case MSG_RESET:
      if (state_ != 6) return Fail(TWCC_SEQERROR);
      pending_ = 0;
      state_ = 5;
      break;
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
  // One scan serves all pending images of an enable, so the bitmap is kept until none is left.
  if (state_ == 5) image_.reset();
  p->Count = static_cast<TW_UINT16>(state_ >= 6 ? pending_ : 0);
  p->Reserved = 0;
  return {};
}

Reply VirtualSource::SetupFileTransfer(TW_UINT16 msg, TW_SETUPFILEXFER* s) {
  if (!s) return Fail(TWCC_BADVALUE);
  if (State() > 6) return Fail(TWCC_SEQERROR);
  if (msg == MSG_SET) {
    const std::size_t n = strnlen(s->FileName, sizeof(s->FileName));
    // A length equal to the field's size means there is no NUL in it; such a name is refused, not
    // cut.
    if (n == 0 || n == sizeof(s->FileName)) return Fail(TWCC_BADVALUE);
    if (!OffersFormat(s->Format)) return Fail(TWCC_BADVALUE);
    // Stored only after both checks, so a refused MSG_SET leaves the earlier name and format in
    // force.
    fileName_.assign(s->FileName, n);
    fileFormat_ = s->Format;
    return {};
  }
  if (msg != MSG_GET && msg != MSG_GETDEFAULT) return Fail(TWCC_BADPROTOCOL);
  // Before any MSG_SET the current setting is the default one, the same name FileTransfer falls
  // back to.
  const bool def = msg == MSG_GETDEFAULT || fileName_.empty();
  const std::string name = def ? "TWAIN.TMP" : fileName_;
  std::memset(s->FileName, 0, sizeof(s->FileName));
  std::memcpy(s->FileName, name.data(), std::min(name.size(), sizeof(s->FileName) - 1));
  s->Format = def ? TWFF_BMP : fileFormat_;
  s->VRefNum = 0;
  return {};
}

Reply VirtualSource::ImageInfo(TW_IMAGEINFO* info) {
  if (!info) return Fail(TWCC_BADVALUE);
  std::lock_guard<std::mutex> lock(mutex_);
  // After a failed scan the state is 6 but there is no image to describe, which is answered as a
  // sequence error.
  if (state_ < 6 || !image_) return Fail(TWCC_SEQERROR);
  std::memset(info, 0, sizeof(*info));
  info->XResolution = ToFix32(settings_.xdpi);
  info->YResolution = ToFix32(settings_.ydpi);
  info->ImageWidth = image_->Width();
  info->ImageLength = image_->Height();
  const bool gray = image_->PixelFormat() == vcl::TPixelFormat::pf8bit;
  info->SamplesPerPixel = gray ? 1 : 3;
  for (int i = 0; i < info->SamplesPerPixel; ++i) info->BitsPerSample[i] = 8;
  info->BitsPerPixel = gray ? 8 : 24;
  info->PixelType = static_cast<TW_INT16>(gray ? TWPT_GRAY : TWPT_RGB);
  return {};
}

// State 6 with the mechanism of the transfer; then the description's outcome.
Reply VirtualSource::TransferChecks(TW_UINT16 mechanism) {
  // The caller must hold mutex_, as both transfers do; locking it here again would deadlock.
  if (state_ != 6 || CurrentMechanism() != mechanism) return Fail(TWCC_SEQERROR);
  // A cancel moves to state 7, so the application still has to end the transfer with MSG_ENDXFER.
  // A failure below leaves state 6.
  if (desc_.transferResult == TransferResult::Cancel) {
    state_ = 7;
    return {TWRC_CANCEL, TWCC_SUCCESS};
  }
  if (desc_.transferResult == TransferResult::Failure) return Fail(desc_.conditionCode);
  if (!image_) return Fail(scanError_ == TWCC_SUCCESS ? TWCC_BUMMER : scanError_);
  return {};
}

namespace {

void WriteJpegFile(const vcl::TBitmap& image, const std::string& path, double xdpi, double ydpi) {
  vcl::TJpegOptions options;
  options.DensityUnit = 1;
  // Rounded and held within the 16-bit field: 299.97 becomes 300, and 0.3 becomes 1 rather than 0.
  options.XDensity = static_cast<std::uint16_t>(std::clamp(std::lround(xdpi), 1L, 65535L));
  options.YDensity = static_cast<std::uint16_t>(std::clamp(std::lround(ydpi), 1L, 65535L));
  // Encoded in memory first, so an encoding error comes before the target path is touched.
  const std::vector<std::uint8_t> bytes = vcl::EncodeJpeg(image, options);
  // As the station writes its JPEG: a link or FIFO planted at the path is replaced, never
  // followed or opened.
  vcl::TAtomicFile out(path);
  out.Write(bytes.data(), bytes.size());
  out.Commit();
}

}  // namespace

Reply VirtualSource::FileTransfer() {
  std::lock_guard<std::mutex> lock(mutex_);
  const Reply checked = TransferChecks(TWSX_FILE);
  if (checked.rc != TWRC_SUCCESS) return checked;
  const std::string path = fileName_.empty() ? "TWAIN.TMP" : fileName_;
  // An exception becomes a condition code here and the state stays 6, so the application can try
  // again or end the transfer.
  try {
    if (fileFormat_ == TWFF_JFIF) {
      WriteJpegFile(*image_, path, settings_.xdpi, settings_.ydpi);
    } else {
      image_->SaveToFile(path);
    }
  } catch (const std::bad_alloc&) {
    return Fail(TWCC_LOWMEMORY);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "twain: %.*s: file transfer failed: %s\n", kNameField,
                 identity_.ProductName, e.what());
    return Fail(TWCC_FILEWRITEERROR);
  }
  state_ = 7;
  return {TWRC_XFERDONE, TWCC_SUCCESS};
}

// On success the caller owns the block and releases it with std::free. On failure the handle is
// not written.
Reply VirtualSource::NativeTransfer(TW_HANDLE* handle) {
  if (!handle) return Fail(TWCC_BADVALUE);
  std::lock_guard<std::mutex> lock(mutex_);
  const Reply checked = TransferChecks(TWSX_NATIVE);
  if (checked.rc != TWRC_SUCCESS) return checked;
  std::vector<std::uint8_t> dib = image_->SaveToDib();
  if (desc_.nativeColorsUsedZero && image_->PixelFormat() == vcl::TPixelFormat::pf8bit) {
    // For 8 bits per pixel a count of 0 means the full 256 entries, so the pixels are still found
    // at the same offset.
    std::memset(dib.data() + 32, 0, 4);  // biClrUsed; the palette stays whole
  }
  void* block = std::malloc(dib.size());
  if (!block) return Fail(TWCC_LOWMEMORY);
  std::memcpy(block, dib.data(), dib.size());
  *handle = block;
  state_ = 7;
  return {TWRC_XFERDONE, TWCC_SUCCESS};
}

}  // namespace twaindsm
