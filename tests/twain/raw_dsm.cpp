/*
 * Loads the source manager library with dlopen and sends it operations through its entry point,
 * with no component in between. Messages that the sources post from their worker threads gather in
 * a mutex-guarded list, which WaitFor copies out. A test opens the manager, then enumerates, opens
 * and enables sources; teardown closes the sources opened through OpenSource, then the manager,
 * and unloads the library last.
 */
#include "tests/twain/raw_dsm.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>

namespace twaintest {

void PostBox::Post(void* context, const TW_IDENTITY*, TW_UINT16 msg) {
  auto* box = static_cast<PostBox*>(context);
  std::lock_guard<std::mutex> lock(box->mutex_);
  box->messages_.push_back(msg);
  box->arrived_.notify_all();
}

std::vector<TW_UINT16> PostBox::WaitFor(std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before the first wait, so messages that came earlier count too.
  arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return messages_.size() >= count; });
  return messages_;
}

void RawDsm::SetUp() {
  library_ = dlopen(testsupport::TwainLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library_, nullptr) << dlerror();
  entry_ = reinterpret_cast<DSMENTRYPROC>(dlsym(library_, kDsmEntryName));
  ASSERT_NE(entry_, nullptr);
  std::strcpy(app.ProductName, "Raw test");
}

void RawDsm::TearDown() {
  // gtest runs TearDown even after a failed assertion in SetUp, when there may be no entry point
  // to call.
  if (!entry_) return;
  for (TW_IDENTITY& id : opened) Shutdown(id);
  TW_HANDLE parent = posts.Window();
  Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
  dlclose(library_);
}

TW_UINT16 RawDsm::Call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                       TW_MEMREF data) {
  return entry_(&app, dest, dg, dat, msg, data);
}

TW_UINT16 RawDsm::Status(TW_IDENTITY* dest) {
  TW_STATUS status{};
  EXPECT_EQ(Call(dest, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  return status.ConditionCode;
}

TW_UINT16 RawDsm::OpenDsm() {
  TW_HANDLE parent = posts.Window();
  return Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent);
}

std::vector<TW_IDENTITY> RawDsm::Enumerate() {
  std::vector<TW_IDENTITY> list;
  TW_IDENTITY id{};
  for (TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
       rc == TWRC_SUCCESS; rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id)) {
    list.push_back(id);
  }
  return list;
}

TW_UINT16 RawDsm::OpenSource(TW_IDENTITY& id) {
  const TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id);
  if (rc == TWRC_SUCCESS) opened.push_back(id);
  return rc;
}

TW_UINT16 RawDsm::Enable(TW_IDENTITY& id) {
  TW_USERINTERFACE ui{};
  ui.hParent = posts.Window();
  return Call(&id, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
}

void RawDsm::Shutdown(TW_IDENTITY& id) {
  TW_PENDINGXFERS p{};
  // Each MSG_ENDXFER drops one pending image; the cap of 200 keeps a source whose count does not
  // fall from hanging the teardown.
  for (int i = 0;
       i < 200 && Call(&id, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p) == TWRC_SUCCESS &&
       p.Count > 0;
       ++i) {
  }
  TW_USERINTERFACE ui{};
  Call(&id, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
}

std::string ProductName(const TW_IDENTITY& id) {
  // A name may fill its field with no NUL.
  return std::string(id.ProductName, strnlen(id.ProductName, sizeof(id.ProductName)));
}

}  // namespace twaintest
