// The transfer passes that follow a source's MSG_XFERREADY, and its close request.
#include <malloc.h>

#include <cstring>
#include <exception>

#include "platform/twain/component/twain_component.h"
#include "platform/twain/component/twain_container.h"
#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/imaging/bitmap.h"

namespace twain {

namespace {

// The bytes of the packed DIB at the start of a native-transfer block: its info header, its
// palette and its rows; never more than the block holds.
std::size_t DibSize(const unsigned char* p) {
  const std::size_t block = malloc_usable_size(const_cast<unsigned char*>(p));
  if (block < 40) return block;
  std::uint32_t header, colorsUsed;
  std::int32_t width, height;
  std::uint16_t bitCount;
  std::memcpy(&header, p, 4);
  std::memcpy(&width, p + 4, 4);
  std::memcpy(&height, p + 8, 4);
  std::memcpy(&bitCount, p + 14, 2);
  std::memcpy(&colorsUsed, p + 32, 4);
  const std::uint64_t colors = colorsUsed ? colorsUsed : (bitCount <= 8 ? (1u << bitCount) : 0);
  const std::uint64_t stride =
      ((static_cast<std::uint64_t>(width < 0 ? -static_cast<std::int64_t>(width) : width) *
            bitCount +
        31) /
       32) *
      4;
  const std::uint64_t rows =
      static_cast<std::uint64_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
  const std::uint64_t size = header + colors * 4 + stride * rows;
  return size < block ? static_cast<std::size_t>(size) : block;
}

}  // namespace

// One image: file mode (set-up event, the name the source reports, the file transfer, the
// after-transfer event) or native mode (the bitmap and its event). The transfer's return code.
TW_UINT16 TTwainSource::TransferOne(bool& handlerCancel) {
  if (mode_ == TTwainTransferMode::ttmFile) {
    if (owner_.OnSourceSetupFileXfer) owner_.OnSourceSetupFileXfer(&owner_, index_);
    std::string name;
    TTwainFormat format = TTwainFormat::tfBMP;
    GetSetupFileTransfer(name, format);
    const TW_UINT16 rc = Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
    if (rc == TWRC_XFERDONE && owner_.OnSourceFileTransfer) {
      owner_.OnSourceFileTransfer(this, index_, name, format, handlerCancel);
    }
    return rc;
  }
  TW_HANDLE handle = nullptr;
  const TW_UINT16 rc = Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
  Container owned(handle);
  if (rc == TWRC_XFERDONE && handle) {
    vcl::TBitmap image;
    image.LoadFromDib(owned.bytes(), DibSize(owned.bytes()));
    if (owner_.OnTwainAcquire) owner_.OnTwainAcquire(&owner_, index_, image, handlerCancel);
  }
  return rc;
}

void TTwainSource::RunTransfers() {
  if (inTransfer_) return;
  inTransfer_ = true;
  std::exception_ptr error;
  try {
    for (;;) {
      bool handlerCancel = false;
      const TW_UINT16 rc = TransferOne(handlerCancel);
      if (rc == TWRC_CANCEL) {
        // The cancelled transfer still has to end (state 7) before the source can be disabled.
        EndPendingTransfers(true);
        if (owner_.OnAcquireCancel) owner_.OnAcquireCancel(&owner_, index_);
        break;
      }
      if (rc != TWRC_XFERDONE && owner_.OnAcquireError) {
        owner_.OnAcquireError(&owner_, index_, rc, ConditionCode());
      }
      TW_PENDINGXFERS pending{};
      if (Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) break;
      if (pending.Count == 0) break;
      if (handlerCancel) {
        TW_PENDINGXFERS none{};
        Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &none);
        break;
      }
    }
  } catch (...) {
    error = std::current_exception();
    EndPendingTransfers(true);
  }
  inTransfer_ = false;
  DisableSource();
  try {
    if (owner_.OnSourceDisable) owner_.OnSourceDisable(&owner_, index_);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  // Last: the default handling may run a modal loop in which anything can happen.
  if (error) vcl::HandleException(error);
}

void TTwainSource::CloseRequested() {
  std::exception_ptr error;
  DisableSource();
  try {
    if (owner_.OnAcquireCancel) owner_.OnAcquireCancel(&owner_, index_);
    if (owner_.OnSourceDisable) owner_.OnSourceDisable(&owner_, index_);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) vcl::HandleException(error);
}

}  // namespace twain
