// The data source manager: the session with the application (states 2 and 3), the catalog
// of sources read from $TWAIN_SOURCES_DIR, and the routing of every triplet to its source.
// Called on the application's main thread only (as the Windows manager is, from its window
// procedure); the sources' worker threads never call in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/twain/dsm/source_description.h"
#include "platform/twain/dsm/virtual_source.h"
#include "platform/twain/twain.h"

namespace twaindsm {

class Manager {
 public:
  static Manager& Instance();
  ~Manager();

  TW_UINT16 Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                  TW_UINT16 msg, TW_MEMREF data);

 private:
  struct Source {
    SourceDescription description;
    TW_IDENTITY identity{};
    std::unique_ptr<VirtualSource> open;
    TW_UINT16 conditionCode = TWCC_SUCCESS;
  };

  Reply Dispatch(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                 TW_MEMREF data);
  Reply ToSource(Source& s, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  Reply Parent(TW_IDENTITY* origin, TW_UINT16 msg, TW_MEMREF data);
  Reply Identity(TW_UINT16 msg, TW_IDENTITY* id);
  Reply OpenSource(TW_IDENTITY* id);
  Reply CloseSource(TW_IDENTITY* id);
  Reply UserSelect(TW_IDENTITY* id);
  Source* Find(const TW_IDENTITY& id);
  void LoadCatalog();
  void CloseAll();

  int state_ = 2;  // 2 loaded, 3 open
  TW_UINT32 appId_ = 0;
  TW_WINDOW* window_ = nullptr;
  TW_UINT16 conditionCode_ = TWCC_SUCCESS;
  std::vector<Source> catalog_;
  std::size_t cursor_ = 0;
  TW_UINT32 nextId_ = 1;
};

// The catalog's descriptions: the *.json files of a folder in file-name order. A file that
// cannot be read or parsed is skipped, its reason written to standard error.
struct CatalogEntry {
  std::string path;
  SourceDescription description;
};
std::vector<CatalogEntry> ReadSourceFolder(const std::string& folder);

// The manager's selection dialog (a modal Qt dialog; needs a QApplication on this thread).
// Returns the chosen row, -1 on cancel, -2 when no dialog can be shown.
int RunSelectDialog(const std::vector<std::string>& names, int preselected);

}  // namespace twaindsm
