// The main window with a real source manager and a virtual source, for the scan tests.
//
//   EnvironmentGuard   removes "temp" and "tmp" (any letter case) for the test and puts the
//                      process's own values back afterwards; Set(name, value) sets one.
//   ScanStation        TForm1 with its events wired, the image folder in "temp", the log and
//                      the message boxes captured, the images and files the source delivered
//                      recorded (the files before the window's handler sees them).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/imaging/bitmap.h"
#include "station/core/scanjob.h"
#include "station/window/scanserver.h"
#include "tests/support/core_qt.h"
#include "tests/support/core_state.h"
#include "tests/support/twain_sources.h"
#include "tests/support/window_app.h"

namespace scantest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The first 20 bytes of a JPEG file that the station wrote at this resolution.
inline Bytes JfifHead(std::uint16_t density) {
  const auto hi = static_cast<std::uint8_t>(density >> 8), lo = static_cast<std::uint8_t>(density);
  return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I',  'F',
          0x00, 0x01, 0x01, 0x01, hi,   lo,   hi,  lo,  0x00, 0x00};
}

class EnvironmentGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::size_t eq = entry.find('=');
      if (eq != std::string::npos && IsFolderVariable(entry.substr(0, eq)))
        saved_.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    for (const auto& [name, value] : saved_) ::unsetenv(name.c_str());
  }
  void TearDown() override {
    Clear("temp");
    Clear("tmp");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Sets the variable (removing every other letter case of its name); nullptr removes it.
  void Set(const std::string& name, const char* value) {
    Clear(name);
    if (value != nullptr) ::setenv(name.c_str(), value, 1);
  }

 private:
  static std::string Lower(std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
  }
  static bool IsFolderVariable(const std::string& name) {
    return Lower(name) == "temp" || Lower(name) == "tmp";
  }
  static void Clear(const std::string& name) {
    std::vector<std::string> names;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::size_t eq = entry.find('=');
      if (eq != std::string::npos && Lower(entry.substr(0, eq)) == Lower(name))
        names.push_back(entry.substr(0, eq));
    }
    for (const auto& n : names) ::unsetenv(n.c_str());
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

struct StateCopy {
  bool ScannerBusy = false;
  bool ImageReady = false;
  bool ScanFailed = false;
  std::string ImageFilePath;
};

struct DeliveredFile {
  std::string name;
  Bytes bytes;
};

class ScanStation : public EnvironmentGuard {
 protected:
  void SetUp() override {
    EnvironmentGuard::SetUp();
    testsupport::EnsureWidgetsApplication();
    state_ = std::make_unique<testsupport::ScopedScanState>();
    images_ = fs::path(::testing::TempDir()) /
              ("scan_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(images_);
    fs::create_directories(images_);
    Set("temp", images_.c_str());
    form = std::make_unique<TForm1>();
    log_ = std::make_unique<testsupport::LogCapture>();
    vcl::SetExceptionHandler([this](const std::string& m) { boxes.push_back(m); });
    Record();
  }
  void TearDown() override {
    form->Twain1->UnloadLibrary();
    vcl::SetExceptionHandler(nullptr);
    log_.reset();
    form.reset();
    state_.reset();
    fs::remove_all(images_);
    EnvironmentGuard::TearDown();
  }

  // BasicSource with the glass: 8.5 x 11 inches at 100 dpi.
  nlohmann::json Source(const std::string& name) {
    nlohmann::json d = testsupport::BasicSource(name);
    if (!glassWritten_) sources_.WriteGlass("glass.bmp", 850, 1100, testsupport::GlassPixel);
    glassWritten_ = true;
    d["glass"] = "glass.bmp";
    return d;
  }
  static void BmpOnly(nlohmann::json& d) {
    d["imageFileFormats"] = {{"container", "enumeration"},
                             {"itemType", "UINT16"},
                             {"values", {2}},
                             {"current", 0},
                             {"default", 0}};
  }

  void Load(const nlohmann::json& d) {
    Unload();
    sources_.WriteSource("src", d);
    ASSERT_TRUE(form->Twain1->LoadLibrary());
    ASSERT_TRUE(form->Twain1->LoadSourceManager());
    ASSERT_EQ(form->Twain1->SourceCount(), 1);
    scanserver::SelectedSource = 0;
  }
  void Unload() { form->Twain1->UnloadSourceManager(); }

  void Open(const std::string& area, const std::string& mode, std::int32_t resolution) {
    const scanserver::OpenScanJobResult r = scanserver::OpenScanJob();
    ASSERT_FALSE(r.Busy);
    idText_ = r.ScanIdText;
    scanserver::StoreScanRequest(resolution, area, mode);
  }
  static void CloseJob() { scanserver::CloseScanJob(); }

  // Runs the set-up as the window's timer does, then the main loop until the acquisition
  // has ended (bounded).
  void ScanAndWait() {
    done_ = false;
    form->Timer1Timer(nullptr);
    twain::TTwainSource* source = form->Twain1->GetSource(0);
    if (source == nullptr || !source->Enabled()) return;
    ASSERT_TRUE(testsupport::PumpUntil([this] { return done_; }, std::chrono::seconds(20)))
        << "the acquisition did not end";
  }

  scanserver::ScanJobOutcome Check() const { return scanserver::CheckScanJob(idText_).Outcome; }
  static StateCopy State() {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    return {scanserver::ScannerBusy, scanserver::ImageReady, scanserver::ScanFailed,
            scanserver::ImageFilePath};
  }
  std::vector<std::string> Messages() const { return log_->Messages(); }

  std::unique_ptr<TForm1> form;
  std::vector<vcl::TBitmap> images;
  std::vector<DeliveredFile> files;
  std::vector<std::string> boxes;
  std::function<void()> beforeFileTransfer, afterFileTransfer;
  fs::path images_;

 private:
  // Wraps the window's transfer handlers to see what the source delivered.
  void Record() {
    twain::TwainComponent& t = *form->Twain1;
    auto acquire = t.OnTwainAcquire;
    t.OnTwainAcquire = [this, acquire](vcl::TObject* s, int i, vcl::TBitmap& b, bool& c) {
      images.push_back(b);
      acquire(s, i, b, c);
    };
    auto file = t.OnSourceFileTransfer;
    t.OnSourceFileTransfer = [this, file](vcl::TObject* s, int i, const std::string& n,
                                          twain::TTwainFormat f, bool& c) {
      files.push_back({n, ReadAll(n)});
      if (beforeFileTransfer) beforeFileTransfer();
      file(s, i, n, f, c);
      if (afterFileTransfer) afterFileTransfer();
    };
    t.OnSourceDisable = [this](vcl::TObject*, int) { done_ = true; };
  }

  testsupport::TwainSourceFolder sources_;
  testsupport::ScopedRegional region_;  // the log's date and time as Messages() expects
  std::unique_ptr<testsupport::ScopedScanState> state_;
  std::unique_ptr<testsupport::LogCapture> log_;
  std::string idText_;
  bool glassWritten_ = false;
  bool done_ = false;
};

}  // namespace scantest
