// The one exported entry point of the source manager library.
#include "platform/twain/dsm/manager.h"

// C linkage and default visibility let an application find the function by its plain name. All
// calls share one Manager, whose Entry turns exceptions raised while handling a triplet into
// return codes.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY* pOrigin,
                                                                      TW_IDENTITY* pDest,
                                                                      TW_UINT32 DG, TW_UINT16 DAT,
                                                                      TW_UINT16 MSG,
                                                                      TW_MEMREF pData) {
  return twaindsm::Manager::Instance().Entry(pOrigin, pDest, DG, DAT, MSG, pData);
}
