/*
 * Routes each TWAIN triplet from the application either to the manager's own handling or to an
 * open virtual source. Entry wraps Dispatch, turns exceptions into condition codes and stores the
 * outcome for a later status query. The session must be opened through Parent first, which loads
 * the catalog; sources are then found, opened and closed by their identity. Replies return by
 * value, while the condition code stays with the addressed source or, without one, with the
 * manager.
 */
#include "platform/twain/dsm/manager.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace twaindsm {

namespace {

// A text fills its field up to all 34 bytes; readers stop at the first NUL or the field's end.
void CopyText(char (&field)[34], const std::string& text) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), std::min(text.size(), sizeof(field)));
}

TW_IDENTITY MakeIdentity(TW_UINT32 id, const SourceDescription& d) {
  TW_IDENTITY identity{};
  identity.Id = id;
  identity.Version.MajorNum = 1;
  identity.Version.MinorNum = 0;
  identity.Version.Language = TWLG_USERLOCALE;
  identity.Version.Country = TWCY_USA;
  CopyText(identity.Version.Info, "1.0");
  identity.ProtocolMajor = TWON_PROTOCOLMAJOR;
  identity.ProtocolMinor = TWON_PROTOCOLMINOR;
  identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
  CopyText(identity.Manufacturer, d.manufacturer);
  CopyText(identity.ProductFamily, d.productFamily);
  CopyText(identity.ProductName, d.productName);
  return identity;
}

// Bounded by the field, since a name of 34 bytes or more is stored without a NUL.
std::string ProductName(const TW_IDENTITY& id) {
  return std::string(id.ProductName, strnlen(id.ProductName, sizeof(id.ProductName)));
}

}  // namespace

Manager& Manager::Instance() {
  static Manager manager;
  return manager;
}

Manager::~Manager() { CloseAll(); }

void Manager::CloseAll() {
  for (Source& s : catalog_) s.open.reset();
}

TW_UINT16 Manager::Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                         TW_UINT16 msg, TW_MEMREF data) {
  Reply r;
  try {
    r = Dispatch(origin, dest, dg, dat, msg, data);
  } catch (const std::bad_alloc&) {
    r = Fail(TWCC_LOWMEMORY);
  } catch (...) {
    r = Fail(TWCC_BUMMER);  // nothing may cross the C entry point
  }
  // A status query, even a failed one, does not replace the condition code it asks about.
  if (dat == DAT_STATUS) return r.rc;
  TW_UINT16 cc = r.rc == TWRC_FAILURE ? r.cc : TWCC_SUCCESS;
  // Looked up after the dispatch, because the call may have changed the catalog. Opening and
  // closing pass the source in data, so without a dest their codes belong to the manager, as do
  // those for an unknown dest.
  Source* s = dest ? Find(*dest) : nullptr;
  (s ? s->conditionCode : conditionCode_) = cc;
  return r.rc;
}

Reply Manager::Dispatch(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                        TW_UINT16 msg, TW_MEMREF data) {
  if (!origin) return Fail(TWCC_BADPROTOCOL);
  // Answered before the session check, so that an application can ask why opening the session
  // failed.
  if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
    auto* status = static_cast<TW_STATUS*>(data);
    if (!status) return Fail(TWCC_BADVALUE);
    Source* s = dest ? Find(*dest) : nullptr;
    if (dest && !s) return Fail(TWCC_BADDEST);
    TW_UINT16& cc = s ? s->conditionCode : conditionCode_;
    status->ConditionCode = cc;
    status->Reserved = 0;
    // Reading the code clears it: a second query reports TWCC_SUCCESS.
    cc = TWCC_SUCCESS;
    return {};
  }
  // Also ahead of the session check, since this is the triplet that opens the session.
  if (dg == DG_CONTROL && dat == DAT_PARENT) return Parent(origin, msg, data);
  // From here on the session must be open and the caller must be the application that opened it.
  if (state_ < 3 || origin->Id != appId_) return Fail(TWCC_SEQERROR);
  if (dest) {
    Source* s = Find(*dest);
    if (!s) return Fail(TWCC_BADDEST);
    return ToSource(*s, dg, dat, msg, data);
  }
  if (dg == DG_CONTROL && dat == DAT_IDENTITY)
    return Identity(msg, static_cast<TW_IDENTITY*>(data));
  return Fail(TWCC_BADPROTOCOL);
}

Reply Manager::ToSource(Source& s, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (!s.open) return Fail(TWCC_SEQERROR);
  return s.open->Handle(dg, dat, msg, data);
}

Reply Manager::Parent(TW_IDENTITY* origin, TW_UINT16 msg, TW_MEMREF data) {
  if (msg == MSG_OPENDSM) {
    if (state_ != 2) return Fail(TWCC_SEQERROR);
    // An application that brings its own id keeps it. Otherwise it gets one from the counter that
    // also numbers the sources.
    if (origin->Id == 0) origin->Id = nextId_++;
    appId_ = origin->Id;
    // data points to the window handle and is not the handle itself; null means no parent window.
    window_ = data ? static_cast<TW_WINDOW*>(*static_cast<TW_HANDLE*>(data)) : nullptr;
    LoadCatalog();
    state_ = 3;
    return {};
  }
  if (msg == MSG_CLOSEDSM) {
    if (state_ != 3 || origin->Id != appId_) return Fail(TWCC_SEQERROR);
    // All sources are checked before anything changes, so a refused close leaves the session as it
    // was.
    for (const Source& s : catalog_) {
      if (s.open) return Fail(TWCC_SEQERROR);  // the application closes its sources first
    }
    catalog_.clear();
    state_ = 2;
    window_ = nullptr;
    return {};
  }
  return Fail(TWCC_BADPROTOCOL);
}

void Manager::LoadCatalog() {
  catalog_.clear();
  cursor_ = 0;
  const char* dir = std::getenv("TWAIN_SOURCES_DIR");
  // Without a folder the session still opens, with an empty catalog; asking for the default source
  // then fails with TWCC_NODS.
  if (!dir || !*dir) return;
  for (CatalogEntry& e : ReadSourceFolder(dir)) {
    Source s;
    // The counter is not reset between sessions, so a reloaded catalog gets new ids and an
    // identity kept from an earlier one is not mistaken for a current source.
    s.identity = MakeIdentity(nextId_++, e.description);
    s.description = std::move(e.description);
    catalog_.push_back(std::move(s));
  }
}

Manager::Source* Manager::Find(const TW_IDENTITY& id) {
  for (Source& s : catalog_) {
    if (s.identity.Id == id.Id) return &s;
  }
  return nullptr;
}

Reply Manager::Identity(TW_UINT16 msg, TW_IDENTITY* id) {
  if (!id) return Fail(TWCC_BADVALUE);
  switch (msg) {
    case MSG_GETFIRST:
      // Getting the first source is getting the next one after a rewind. The single cursor is
      // shared, so a new MSG_GETFIRST restarts any listing in progress.
      cursor_ = 0;
      [[fallthrough]];
    case MSG_GETNEXT:
      // The cursor stays at the end, so further MSG_GETNEXT calls repeat this reply until a
      // rewind.
      if (cursor_ >= catalog_.size()) return {TWRC_ENDOFLIST, TWCC_SUCCESS};
      *id = catalog_[cursor_++].identity;
      return {};
    case MSG_GETDEFAULT:
      if (catalog_.empty()) return Fail(TWCC_NODS);
      *id = catalog_.front().identity;
      return {};
    case MSG_OPENDS:
      return OpenSource(id);
    case MSG_CLOSEDS:
      return CloseSource(id);
    case MSG_USERSELECT:
      return UserSelect(id);
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

Reply Manager::OpenSource(TW_IDENTITY* id) {
  Source* s = nullptr;
  // A nonzero id must match and does not fall back to the name. With id 0 the first source of that
  // name is taken, or the first of all when the name is empty.
  if (id->Id != 0) {
    s = Find(*id);
  } else {
    const std::string name = ProductName(*id);
    for (Source& c : catalog_) {
      if (name.empty() || ProductName(c.identity) == name) {
        s = &c;
        break;
      }
    }
  }
  if (!s) return Fail(TWCC_NODS);
  if (s->open) return Fail(TWCC_SEQERROR);
  if (s->description.openFails) return Fail(TWCC_CHECKDEVICEONLINE);
  // Created only after every refusal above, so a failed open leaves the source closed and the
  // caller's identity untouched.
  s->open = std::make_unique<VirtualSource>(s->description, s->identity, window_);
  *id = s->identity;
  return {};
}

Reply Manager::CloseSource(TW_IDENTITY* id) {
  Source* s = Find(*id);
  if (!s) return Fail(TWCC_NODS);
  // Only a source in state 4, open but not enabled, can be closed; an enabled one has to be
  // disabled first.
  if (!s->open || s->open->State() != 4) return Fail(TWCC_SEQERROR);
  s->open.reset();
  return {};
}

// Only fills in the chosen identity; the application opens the source with a separate MSG_OPENDS.
// On cancel or failure the identity stays unchanged.
Reply Manager::UserSelect(TW_IDENTITY* id) {
  if (catalog_.empty()) return Fail(TWCC_NODS);
  std::vector<std::string> names;
  int preselected = 0;
  const std::string wanted = ProductName(*id);
  for (std::size_t i = 0; i < catalog_.size(); ++i) {
    names.push_back(ProductName(catalog_[i].identity));
    // The name passed in selects the starting row; if several sources share it, the last one wins.
    // Without a match, row 0 is selected.
    if (!wanted.empty() && names.back() == wanted) preselected = static_cast<int>(i);
  }
  // Kept to detect a reload during the dialog, since LoadCatalog hands out new ids. In the test
  // below the row is compared with the size first, so front() is not reached on an emptied
  // catalog.
  const TW_UINT32 catalogFirst = catalog_.front().identity.Id;
  const int row = RunSelectDialog(names, preselected);
  // Only -1 is a cancel; -2, when no dialog can be shown, goes on to the failure below.
  if (row == -1) return {TWRC_CANCEL, TWCC_SUCCESS};
  // The dialog's loop runs the application's events; the catalog may have changed meanwhile.
  if (row < 0 || static_cast<std::size_t>(row) >= catalog_.size() ||
      catalog_.front().identity.Id != catalogFirst) {
    return Fail(TWCC_BUMMER);
  }
  *id = catalog_[static_cast<std::size_t>(row)].identity;
  return {};
}

}  // namespace twaindsm
