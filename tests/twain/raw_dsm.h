// The source manager library driven directly through DSM_Entry, as an application would.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/twain/twain.h"
#include "tests/support/twain_sources.h"

namespace twaintest {

// A window record whose posts are counted (from the sources' worker threads).
class PostBox {
 public:
  PostBox() : window_{&PostBox::Post, this} {}
  TW_WINDOW* Window() { return &window_; }
  // Waits (at most 5 s) until `count` messages have arrived; the messages so far.
  std::vector<TW_UINT16> WaitFor(std::size_t count);

 private:
  static void Post(void* context, const TW_IDENTITY* source, TW_UINT16 msg);
  TW_WINDOW window_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<TW_UINT16> messages_;
};

class RawDsm : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TW_UINT16 Call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 Status(TW_IDENTITY* dest);  // the condition code DAT_STATUS reports
  TW_UINT16 OpenDsm();
  std::vector<TW_IDENTITY> Enumerate();
  TW_UINT16 OpenSource(TW_IDENTITY& id);
  TW_UINT16 Enable(TW_IDENTITY& id);
  // Brings an open source back to closed whatever its state (errors ignored).
  void Shutdown(TW_IDENTITY& id);

  testsupport::TwainSourceFolder sources;
  PostBox posts;
  TW_IDENTITY app{};
  std::vector<TW_IDENTITY> opened;

 private:
  void* library_ = nullptr;
  DSMENTRYPROC entry_ = nullptr;
};

std::string ProductName(const TW_IDENTITY& id);

}  // namespace twaintest
