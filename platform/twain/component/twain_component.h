// The TWAIN component: the application's side of TWAIN 1.x. It loads the data source manager
// library at run time, opens the manager, enumerates and selects sources, queries and sets
// their capabilities, enables them and runs their image transfers as events.
//
// Everything here runs on the main thread. A source's notifications (MSG_XFERREADY,
// MSG_CLOSEDSREQ) arrive on any thread through the component's window record (TW_WINDOW, see
// twain.h) and are handed to the main thread with vcl::QueueToMainThread; the transfer
// events then run there, from the main loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/twain/twain.h"
#include "platform/vcl/core/classes.h"

namespace vcl {
class TBitmap;
}

namespace twain {

// File formats; the values are the TWFF codes (tfBMP = TWFF_BMP 2, tfJPEG = TWFF_JFIF 4).
enum class TTwainFormat : std::uint8_t {
  tfTIFF = 0,
  tfPict = 1,
  tfBMP = 2,
  tfXBM = 3,
  tfJPEG = 4,
  tfFPX = 5,
  tfTIFFMulti = 6,
  tfPNG = 7,
  tfSPIFF = 8,
  tfEXIF = 9,
  tfUnknown = 255,
};
TTwainFormat FormatFromTwff(TW_UINT16 twff);

// A memory transfer is never run by this component: ttmMemory transfers as native.
enum class TTwainTransferMode { ttmFile, ttmNative, ttmMemory };

// The result of every capability operation.
enum TCapabilityRet : int {
  crSuccess = 0,
  crUnsupported = 1,       // TWCC_CAPUNSUPPORTED
  crBadOperation = 2,      // any other failure
  crCapSeqError = 3,       // TWCC_CAPSEQERROR
  crLowMemory = 4,         // TWCC_LOWMEMORY
  crSeqError = 5,          // TWCC_SEQERROR, or the source is not open
  crInvalidContainer = 6,  // the container is not of the expected type
};
// The result code of a failed request, from the source's condition code.
TCapabilityRet CapabilityRetFromCondition(TW_UINT16 conditionCode);

// A real as TW_FIX32: n = v * 65536 + 0.5 in extended precision, rounded half to even;
// Whole = bits 16..31 of n's low 32 bits, Frac = bits 0..15. Raises vcl::EInvalidOp when n
// does not fit a signed 64-bit integer and vcl::EOverflow when the product overflows.
TW_FIX32 RealToFix32(long double v);
// Whole + Frac / 65536.
double Fix32ToDouble(TW_FIX32 f);

// The text of one item as the probe reads it: integers in decimal, TWTY_FIX32 with the
// regional decimal separator and at least one fraction digit (exact), strings up to the first
// NUL, anything else empty. `item` points at the item's bytes (TwainItemSize(itemType)).
std::string ItemText(TW_UINT16 itemType, const void* item);

// A TW_IDENTITY with the component's names for its fields.
class TTwainIdentity : public vcl::TObject {
 public:
  TTwainIdentity();
  explicit TTwainIdentity(const TW_IDENTITY& identity) : identity_(identity) {}

  // 0 version text, 1 Manufacturer, 2 ProductFamily, 3 ProductName; empty otherwise.
  std::string GetIdentityText(int index) const;
  // Stores at most 34 characters (the whole field, NUL-padded); longer texts are cut.
  void SetIdentityText(int index, const std::string& text);

  TW_IDENTITY& Identity() { return identity_; }
  const TW_IDENTITY& Identity() const { return identity_; }

 private:
  TW_IDENTITY identity_{};
};

class TwainComponent;

// One enumerated source. Owned by the component; valid until its list is freed
// (UnloadSourceManager) or the component ends.
class TTwainSource : public TTwainIdentity {
 public:
  TTwainSource(TwainComponent& owner, int index, const TW_IDENTITY& identity,
               TTwainTransferMode mode);
  ~TTwainSource() override;

  TwainComponent& Owner() const { return owner_; }
  int Index() const { return index_; }

  // Open (TWAIN state 4 or more) and enabled (5 or more).
  bool Loaded() const { return loaded_; }
  bool Enabled() const { return enabled_; }
  // true: MSG_OPENDS (open only after TWRC_SUCCESS). false: disable when enabled (ending any
  // pending transfers first), then MSG_CLOSEDS. Nothing when already in the requested state.
  void SetLoaded(bool value);

  // MSG_ENABLEDS with ShowUI/ModalUI and the component's window as hParent. True for
  // TWRC_SUCCESS or TWRC_CHECKSTATUS; false (no call) when the source is not open.
  bool EnableSource(bool ShowUI, bool Modal);
  // Ends pending transfers and MSG_DISABLEDS; the source stays open.
  void DisableSource();

  // The mode last asked for with SetTransferMechanism (or the one given at enumeration).
  TTwainTransferMode TransferMode() const { return mode_; }
  // ICAP_XFERMECH, TWTY_UINT16: TWSX_FILE or TWSX_NATIVE (ttmMemory: TWSX_MEMORY).
  // The mode is recorded whatever the answer.
  TCapabilityRet SetTransferMechanism(TTwainTransferMode mode);

  // MSG_GET of ICAP_PHYSICALWIDTH/HEIGHT: Value = Whole + Frac / 65536 when the call succeeds
  // and the item is TWTY_FIX32; otherwise Value is left as it was.
  TCapabilityRet GetPhysicalWidth(double& Value);
  TCapabilityRet GetPhysicalHeight(double& Value);

  // MSG_SET with a TW_ONEVALUE; crSeqError without a call when the source is not open.
  TCapabilityRet SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, const void* item);
  TCapabilityRet SetUnits(TW_UINT16 units);        // ICAP_UNITS, TWTY_UINT16
  TCapabilityRet SetBitDepth(TW_UINT16 depth);     // ICAP_BITDEPTH, TWTY_UINT16
  TCapabilityRet SetPixelType(TW_UINT16 type);     // ICAP_PIXELTYPE, TWTY_UINT16
  TCapabilityRet SetXResolution(long double dpi);  // ICAP_XRESOLUTION, TWTY_FIX32
  TCapabilityRet SetYResolution(long double dpi);  // ICAP_YRESOLUTION, TWTY_FIX32
  TCapabilityRet SetIndicators(bool on);           // CAP_INDICATORS, TWTY_BOOL

  // DG_IMAGE / DAT_IMAGELAYOUT / MSG_SET with DocumentNumber, PageNumber and FrameNumber 1.
  // True for TWRC_SUCCESS or TWRC_CHECKSTATUS; false (no call) when not open. The four values
  // go through RealToFix32, whose errors pass on before anything is sent.
  bool SetImageLayoutFrame(double Left, double Top, double Right, double Bottom);

  // DAT_SETUPFILEXFER MSG_SET. True only for TWRC_SUCCESS; false (no call) when not open or
  // when the path does not fit TW_STR255 (255 characters).
  bool SetupFileTransfer(const std::string& path, TTwainFormat format);
  // DAT_SETUPFILEXFER MSG_GET: the name and format the source will write.
  bool GetSetupFileTransfer(std::string& path, TTwainFormat& format);

  // MSG_GET of the capability: the container type (TWON_*); the container is released.
  TCapabilityRet GetCapabilityContainer(TW_UINT16 cap, TW_UINT16& conType);
  TCapabilityRet GetArrayValues(TW_UINT16 cap, TW_UINT16& itemType,
                                std::vector<std::string>& values);
  TCapabilityRet GetEnumerationValues(TW_UINT16 cap, TW_UINT16& itemType,
                                      std::vector<std::string>& values, int& currentIndex,
                                      int& defaultIndex);
  TCapabilityRet GetOneValue(TW_UINT16 cap, TW_UINT16& itemType, std::string& value);
  TCapabilityRet GetRangeValues(TW_UINT16 cap, TW_UINT16& itemType, std::string& min,
                                std::string& max, std::string& step, std::string& def,
                                std::string& current);

  // A triplet sent to this source; the raw interface for what the operations above lack.
  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  // DAT_STATUS MSG_GET of this source: its condition code (TWCC_BUMMER when that fails).
  TW_UINT16 ConditionCode();

 private:
  friend class TwainComponent;
  struct Container;
  TCapabilityRet FetchContainer(TW_UINT16 cap, TW_CAPABILITY& out);
  // MSG_GET of the capability into `owned`, expecting a container of type conType.
  TCapabilityRet FetchOfType(TW_UINT16 cap, TW_UINT16 conType, Container& owned);
  TCapabilityRet GetPhysicalSize(TW_UINT16 cap, double& value);
  void RunTransfers();    // main thread, on MSG_XFERREADY
  void CloseRequested();  // main thread, on MSG_CLOSEDSREQ
  TW_UINT16 TransferOne(bool& handlerCancel);
  void EndPendingTransfers(bool reset);

  TwainComponent& owner_;
  int index_;
  TTwainTransferMode mode_;
  bool loaded_ = false;
  bool enabled_ = false;
  bool inTransfer_ = false;
};

class TwainComponent : public vcl::TObject {
 public:
  TwainComponent();
  ~TwainComponent() override;  // closes the manager and unloads the library
  TwainComponent(const TwainComponent&) = delete;
  TwainComponent& operator=(const TwainComponent&) = delete;

  // The manager library: $TWAIN_DSM_LIBRARY, else libtwain32.so beside the program.
  // A load failure is written to standard error with the path and dlerror's text.
  static std::string LibraryPath();
  bool LibraryLoaded() const { return library_ != nullptr; }
  void SetLibraryLoaded(bool value);
  bool LoadLibrary();  // true when loaded afterwards
  void UnloadLibrary();

  bool SourceManagerLoaded() const { return managerOpen_; }
  void SetSourceManagerLoaded(bool value);
  // MSG_OPENDSM with the component's window; nothing without the library or when open.
  bool LoadSourceManager();
  // Frees the list of sources (closing any open one), then MSG_CLOSEDSM.
  void UnloadSourceManager();

  // 0 without the library or the manager; else the sources, enumerated once
  // (MSG_GETFIRST / MSG_GETNEXT) after each opening of the manager.
  int SourceCount();
  TTwainSource* GetSource(int index);  // nullptr outside 0..SourceCount()-1

  // The manager's selection dialog (MSG_USERSELECT). The index of the source whose identity
  // equals the chosen one; -1 without library or manager, while a selection is open already,
  // on cancel or failure, and when no listed source matches.
  int SelectSource();

  // The mode that sources get when they are enumerated.
  TTwainTransferMode TransferMode = TTwainTransferMode::ttmMemory;
  // The application identity presented to the manager and the sources: version 1.0,
  // "App product name" and the rest as the constructor sets them; the main window keeps it.
  TTwainIdentity Info;

  // Events (main thread). Sender is the component unless noted.
  std::function<void(vcl::TObject* Sender, int Index, vcl::TBitmap& Image, bool& Cancel)>
      OnTwainAcquire;
  std::function<void(vcl::TObject* Sender, int Index)> OnSourceSetupFileXfer;
  // Sender is the source.
  std::function<void(vcl::TObject* Sender, int Index, const std::string& Filename,
                     TTwainFormat Format, bool& Cancel)>
      OnSourceFileTransfer;
  std::function<void(vcl::TObject* Sender, int Index, std::uint16_t ErrorCode,
                     std::uint16_t Additional)>
      OnAcquireError;
  std::function<void(vcl::TObject* Sender, int Index)> OnAcquireCancel;
  std::function<void(vcl::TObject* Sender, int Index)> OnSourceDisable;

  // A triplet sent to the manager (pDest null) or to a source.
  TW_UINT16 Call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

 private:
  friend class TTwainSource;
  struct Library;
  struct Notifier;
  static void PostFromSource(void* context, const TW_IDENTITY* source, TW_UINT16 msg);
  void Notified(TW_UINT32 sourceId, TW_UINT16 msg, std::uint32_t generation);
  void BeginEnable();  // later notifications of earlier enables are dropped
  void EnumerateSources();
  void FreeSources();

  std::unique_ptr<Library> library_;
  bool managerOpen_ = false;
  bool enumerated_ = false;
  bool selecting_ = false;
  std::vector<std::unique_ptr<TTwainSource>> sources_;
  TW_WINDOW window_{};
  std::shared_ptr<Notifier> notifier_;  // outlives queued notifications through weak_ptr
};

}  // namespace twain
