// The virtual scanner driver: one opened source, driven by its description. Its triplets
// come from the manager on the application's thread; a worker thread of its own "scans"
// after MSG_ENABLEDS and posts MSG_XFERREADY (or MSG_CLOSEDSREQ) to the application's window.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/twain/dsm/source_description.h"
#include "platform/twain/twain.h"
#include "platform/vcl/imaging/bitmap.h"

namespace twaindsm {

// A triplet's answer: the return code and, for a failure, the condition code.
struct Reply {
  TW_UINT16 rc = TWRC_SUCCESS;
  TW_UINT16 cc = TWCC_SUCCESS;
};
inline Reply Fail(TW_UINT16 cc) { return {TWRC_FAILURE, cc}; }

// What is scanned: the frame in inches, the resolutions and the pixel type.
struct ScanSettings {
  double left = 0, top = 0, right = 0, bottom = 0;
  double xdpi = 100, ydpi = 100;
  TW_UINT16 pixelType = TWPT_RGB;
};

// The scan of a frame of the glass (or of the test pattern): nearest pixel, the frame's size
// in pixels being its size in inches times the resolution, rounded. Raises
// vcl::EInvalidGraphic when the result would be too large or the glass cannot be read.
vcl::TBitmap ScanGlass(const SourceDescription& d, double areaWidth, double areaHeight,
                       const ScanSettings& s);

class VirtualSource {
 public:
  VirtualSource(const SourceDescription& d, const TW_IDENTITY& identity, TW_WINDOW* dsmWindow);
  ~VirtualSource();  // stops the worker
  VirtualSource(const VirtualSource&) = delete;
  VirtualSource& operator=(const VirtualSource&) = delete;

  // TWAIN state: 4 open, 5 enabled, 6 transfer ready, 7 transferring.
  int State() const;
  Reply Handle(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

 private:
  struct Cap {
    CapabilitySpec capSpec;
    bool readOnly = false;
  };

  Reply Capability(TW_UINT16 msg, TW_CAPABILITY* cap);
  Reply GetCapability(TW_UINT16 msg, TW_CAPABILITY* cap);
  Reply SetCapability(TW_CAPABILITY* cap);
  Reply Accept(TW_UINT16 capId, Cap& cap, long double value);
  void RefreshDynamicCaps();
  Reply UserInterface(TW_UINT16 msg, TW_USERINTERFACE* ui);
  Reply Enable(TW_USERINTERFACE* ui);
  Reply Disable();
  Reply PendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS* p);
  Reply SetupFileTransfer(TW_UINT16 msg, TW_SETUPFILEXFER* s);
  Reply ImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* l);
  Reply ImageInfo(TW_IMAGEINFO* info);
  Reply FileTransfer();
  Reply NativeTransfer(TW_HANDLE* handle);
  Reply TransferChecks(TW_UINT16 mechanism);
  TW_UINT16 CurrentMechanism() const;
  bool OffersFormat(TW_UINT16 format) const;
  void WorkerBody(TW_WINDOW* window, std::uint64_t run);
  void StopWorker();
  double UnitFactor() const;  // units per inch of the current ICAP_UNITS

  const SourceDescription desc_;
  TW_IDENTITY identity_;
  TW_WINDOW* dsmWindow_;
  std::map<TW_UINT16, Cap> caps_;
  ScanSettings settings_;
  double areaWidth_ = 8.5;    // inches
  double areaHeight_ = 11.0;  // inches
  TW_UINT16 units_ = TWUN_INCHES;
  std::string fileName_;
  TW_UINT16 fileFormat_ = TWFF_BMP;

  mutable std::mutex mutex_;  // guards the fields below, shared with the worker
  std::condition_variable wake_;
  int state_ = 4;
  bool stop_ = false;
  std::uint64_t run_ = 0;  // one per enable
  int pending_ = 0;
  std::unique_ptr<vcl::TBitmap> image_;
  TW_UINT16 scanError_ = TWCC_SUCCESS;  // why the scan gave no image
  std::thread worker_;
};

}  // namespace twaindsm
