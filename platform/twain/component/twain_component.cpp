// The component's library, manager session, list of sources and notifications.
#include "platform/twain/component/twain_component.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/sysutils.h"

namespace twain {

// Loads the manager library, opens a session with it, and turns messages that sources post from
// other threads into work on the main thread. The order is library, manager, source list, and
// teardown runs backwards because closing a source or the manager still calls into the library.
// Requests leave through Call. Messages return through PostFromSource, which queues them with the
// generation current at that moment, and Notified passes on those whose generation still matches.
struct TwainComponent::Library {
  struct Closer {
    void operator()(void* h) const { dlclose(h); }
  };
  std::unique_ptr<void, Closer> handle;
  DSMENTRYPROC entry = nullptr;
};

// Shared with the notifications queued for the main thread, which hold it weakly.
struct TwainComponent::Notifier {
  TwainComponent* owner = nullptr;
  std::atomic<std::uint32_t> generation{0};  // one per enable
  std::weak_ptr<Notifier> self;
};

TwainComponent::TwainComponent() : notifier_(std::make_shared<Notifier>()) {
  notifier_->owner = this;
  notifier_->self = notifier_;
  // The record carries a raw pointer to the notifier, so notifier_ has to exist first. The manager
  // is given the address of window_ itself, which therefore must not move while the manager is
  // open.
  window_ = TW_WINDOW{&TwainComponent::PostFromSource, notifier_.get()};
  TW_IDENTITY& id = Info.Identity();
  id.Version.MajorNum = 1;
  id.Version.MinorNum = 0;
  id.Version.Language = TWLG_USERLOCALE;
  id.Version.Country = TWCY_USA;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE;
  Info.SetIdentityText(0, "Application name");
  Info.SetIdentityText(1, "Application manufacturer");
  Info.SetIdentityText(2, "App product family");
  Info.SetIdentityText(3, "App product name");
}

TwainComponent::~TwainComponent() { UnloadLibrary(); }

std::string TwainComponent::LibraryPath() {
  const char* env = std::getenv("TWAIN_DSM_LIBRARY");
  // An empty variable counts as unset.
  if (env && *env) return env;
  return vcl::ExtractFileDir(vcl::ParamStr0()) + "/libtwain32.so";
}

bool TwainComponent::LoadLibrary() {
  if (library_) return true;
  const std::string path = LibraryPath();
  dlerror();
  // RTLD_NOW makes an unresolved symbol fail here, where it is reported, instead of at a later
  // call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = dlerror();
    std::fprintf(stderr, "TWAIN: cannot load %s: %s\n", path.c_str(), err ? err : "unknown error");
    return false;
  }
  auto lib = std::make_unique<Library>();
  // From here the Library owns the handle, so the early return below also closes it.
  lib->handle.reset(handle);
  // Clears any old error, so that text found after dlsym belongs to dlsym. A symbol may also
  // resolve to null without an error, hence the two tests.
  dlerror();
  void* sym = dlsym(handle, kDsmEntryName);
  if (const char* err = dlerror(); err || !sym) {
    std::fprintf(stderr, "TWAIN: %s has no %s: %s\n", path.c_str(), kDsmEntryName,
                 err ? err : "null symbol");
    return false;
  }
  lib->entry = reinterpret_cast<DSMENTRYPROC>(sym);
  // Set only once the entry point is known: a non-null library_ means that entry can be called.
  library_ = std::move(lib);
  return true;
}

void TwainComponent::UnloadLibrary() {
  UnloadSourceManager();
  library_.reset();
}

void TwainComponent::SetLibraryLoaded(bool value) {
  if (value) {
    LoadLibrary();
  } else {
    UnloadLibrary();
  }
}

void TwainComponent::SetSourceManagerLoaded(bool value) {
  if (value) {
    LoadSourceManager();
  } else {
    UnloadSourceManager();
  }
}

TW_UINT16 TwainComponent::Call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                               TW_MEMREF data) {
  // Only the library is checked, not managerOpen_, because MSG_OPENDSM itself goes through here.
  if (!library_) return TWRC_FAILURE;
  return library_->entry(&Info.Identity(), dest, dg, dat, msg, data);
}

bool TwainComponent::LoadSourceManager() {
  if (!library_ || managerOpen_) return managerOpen_;
  Info.Identity().ProtocolMajor = TWON_PROTOCOLMAJOR;
  Info.Identity().ProtocolMinor = TWON_PROTOCOLMINOR;
  // The triplet takes the address of a handle, not the handle, so a local variable holds the
  // pointer to window_.
  TW_HANDLE parent = &window_;
  managerOpen_ = Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) == TWRC_SUCCESS;
  enumerated_ = false;
  return managerOpen_;
}

void TwainComponent::UnloadSourceManager() {
  if (!library_ || !managerOpen_) return;
  // Must come before MSG_CLOSEDSM, since open sources are closed through the manager.
  FreeSources();
  TW_HANDLE parent = &window_;
  Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
  managerOpen_ = false;
}

void TwainComponent::FreeSources() {
  // The source's destructor sends nothing, so each open source is disabled and closed here before
  // the list is cleared.
  for (auto& s : sources_) s->SetLoaded(false);
  sources_.clear();
  enumerated_ = false;
}

void TwainComponent::EnumerateSources() {
  sources_.clear();
  TW_IDENTITY id{};
  TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
  // End of list and failure both stop the loop. The list then counts as enumerated, even when
  // empty, until the manager is opened again.
  while (rc == TWRC_SUCCESS) {
    const int index = static_cast<int>(sources_.size());
    sources_.push_back(std::make_unique<TTwainSource>(*this, index, id, TransferMode));
    id = TW_IDENTITY{};
    rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
  }
  enumerated_ = true;
}

int TwainComponent::SourceCount() {
  if (!library_ || !managerOpen_) return 0;
  if (!enumerated_) EnumerateSources();
  return static_cast<int>(sources_.size());
}

TTwainSource* TwainComponent::GetSource(int index) {
  // SourceCount fills the list on first use, so index 0 works without an earlier call.
  if (index < 0 || index >= SourceCount()) return nullptr;
  return sources_[static_cast<std::size_t>(index)].get();
}

namespace {

bool SameIdentity(const TW_IDENTITY& a, const TW_IDENTITY& b) {
  // The comparison is bounded by the field size because a text may fill its field without a NUL.
  // Version and protocol fields play no part.
  return a.Id == b.Id && std::strncmp(a.Manufacturer, b.Manufacturer, sizeof(TW_STR32)) == 0 &&
         std::strncmp(a.ProductFamily, b.ProductFamily, sizeof(TW_STR32)) == 0 &&
         std::strncmp(a.ProductName, b.ProductName, sizeof(TW_STR32)) == 0;
}

}  // namespace

int TwainComponent::SelectSource() {
  if (!library_ || !managerOpen_ || selecting_) return -1;
  selecting_ = true;
  // Clears the flag on each return path below, so a cancelled dialog does not block the next
  // selection.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{selecting_};
  TW_IDENTITY chosen{};
  if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen) != TWRC_SUCCESS) return -1;
  const int count = SourceCount();
  for (int i = 0; i < count; ++i) {
    if (SameIdentity(sources_[static_cast<std::size_t>(i)]->Identity(), chosen)) return i;
  }
  return -1;
}

// Any thread (the source's worker): hands the message to the main thread.
void TwainComponent::PostFromSource(void* context, const TW_IDENTITY* source, TW_UINT16 msg) {
  auto* n = static_cast<Notifier*>(context);
  if (!n || !source) return;
  const std::uint32_t generation = n->generation.load();
  // The id is copied now because the queued call runs later and does not keep the source pointer.
  const TW_UINT32 id = source->Id;
  std::weak_ptr<Notifier> weak = n->self;
  vcl::QueueToMainThread([weak, id, msg, generation] {
    // The lock fails once the component has been destroyed, and the message is then dropped.
    if (auto alive = weak.lock()) alive->owner->Notified(id, msg, generation);
  });
}

// For example, a message posted during enable 1 but handled after enable 2 began carries 1, finds
// 2 and is dropped.
void TwainComponent::BeginEnable() { notifier_->generation.fetch_add(1); }

void TwainComponent::Notified(TW_UINT32 sourceId, TW_UINT16 msg, std::uint32_t generation) {
  // A message from an earlier enable of the source arrives late: it is dropped.
  if (generation != notifier_->generation.load()) return;
  for (auto& s : sources_) {
    // Disabling does not change the generation, so a message handled after a disable still matches
    // it and is stopped by the Enabled test.
    if (s->Identity().Id != sourceId || !s->Enabled()) continue;
    if (msg == MSG_XFERREADY) s->RunTransfers();
    if (msg == MSG_CLOSEDSREQ) s->CloseRequested();
    return;
  }
}

}  // namespace twain
