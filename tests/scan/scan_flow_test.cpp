// Scan set-up and the image transfer events of the main window, driven through the real
// source manager with virtual sources.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/timer.h"
#include "platform/vcl/imaging/bitmap.h"
#include "station/core/scanjob.h"
#include "station/window/scanserver.h"
#include "station/window/scanserver_transfer.h"
#include "tests/scan/scan_fixture.h"

// Fontconfig, loaded with the window's fonts, keeps its caches until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using scantest::Bytes;
using scantest::ReadAll;

class ScanFlow : public scantest::ScanStation {};

// A glass of 8.5 x 11 inches at 100 dpi: a scan at 100 dpi returns its pixels unchanged.
TEST_F(ScanFlow, NativeScanDeliversTheFrameAtTheResolutionAsJpeg) {
  json d = Source("Flatbed");
  d["transferMechanisms"] = {"native"};
  Load(d);
  Open("1|2|3|4", "", 100);
  ScanAndWait();
  ASSERT_EQ(images.size(), 1u);
  const vcl::TBitmap& b = images[0];
  EXPECT_EQ(b.Width(), 200);
  EXPECT_EQ(b.Height(), 200);
  EXPECT_EQ(b.PixelFormat(), vcl::TPixelFormat::pf24bit);
  const auto glass = testsupport::GlassPixel(100, 200);  // the frame's top left corner
  EXPECT_EQ(Bytes(b.ScanLine(0), b.ScanLine(0) + 3), Bytes(glass.begin(), glass.end()));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Native mode - slow!!"});
  EXPECT_EQ(State().ImageFilePath, (images_ / "sctmp.jpg").string());
  EXPECT_TRUE(State().ImageReady);
  EXPECT_FALSE(State().ScanFailed);
  EXPECT_TRUE(form->Timer2->Enabled());
  EXPECT_FALSE(fs::exists(images_ / "sctmp.bmp"));
  const Bytes j = ReadAll(images_ / "sctmp.jpg");
  ASSERT_GT(j.size(), 20u);
  EXPECT_EQ(Bytes(j.begin(), j.begin() + 20), scantest::JfifHead(100));
}

// Kind 1 takes the physical size from the station state: right and bottom become
// (3 - 1) * 8.5 / 7.5 and (4 - 2) * 11 / 9 inches, 1.27 x 0.44 inches of glass at 100 dpi.
TEST_F(ScanFlow, Kind1FrameUsesThePhysicalSizeOfTheState) {
  json d = Source("WIA Flatbed");
  d["transferMechanisms"] = {"native"};
  Load(d);
  scanserver::WiaKind = 1;
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::PhysicalWidth = 8.5;
    scanserver::PhysicalHeight = 11;
  }
  Open("1|2|3|4", "", 100);
  ScanAndWait();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Width(), 127);
  EXPECT_EQ(images[0].Height(), 44);
}

TEST_F(ScanFlow, ModeTextChoosesGrayOnlyForFfInAnyCase) {
  const struct {
    const char* mode;
    vcl::TPixelFormat format;
  } cases[] = {{"FF", vcl::TPixelFormat::pf8bit},   {"ff", vcl::TPixelFormat::pf8bit},
               {"Ff", vcl::TPixelFormat::pf8bit},   {"", vcl::TPixelFormat::pf24bit},
               {"F", vcl::TPixelFormat::pf24bit},   {"GRAY", vcl::TPixelFormat::pf24bit},
               {"FF ", vcl::TPixelFormat::pf24bit}, {"ff\n", vcl::TPixelFormat::pf24bit}};
  json d = Source("Flatbed");
  d["transferMechanisms"] = {"native"};
  Load(d);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("mode '") + c.mode + "'");
    images.clear();
    CloseJob();
    Open("0|0|1|1", c.mode, 100);
    ScanAndWait();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].PixelFormat(), c.format);
  }
}

TEST_F(ScanFlow, FileTransferOfABmpIsConvertedAndTheBmpDeleted) {
  json d = Source("Flatbed");
  BmpOnly(d);
  Load(d);
  Open("0|0|2|1", "", 150);
  ScanAndWait();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, (images_ / "sctmp.bmp").string()) << "where the set-up said";
  vcl::TBitmap bmp;
  bmp.LoadFromBytes(files[0].bytes.data(), files[0].bytes.size());
  EXPECT_EQ(bmp.Width(), 300);
  EXPECT_EQ(bmp.Height(), 150);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(TransferExtension, ".bmp");
  EXPECT_EQ(TransferFormat, 2);
  EXPECT_EQ(State().ImageFilePath, (images_ / "sctmp.jpg").string());
  EXPECT_TRUE(State().ImageReady);
  EXPECT_FALSE(fs::exists(images_ / "sctmp.bmp"));
  const Bytes j = ReadAll(images_ / "sctmp.jpg");
  ASSERT_GT(j.size(), 20u);
  EXPECT_EQ(Bytes(j.begin(), j.begin() + 20), scantest::JfifHead(150));
}

// Every item of the enumeration counts, not only the current one; a one-value container
// holding 4 does not.
TEST_F(ScanFlow, JfifIsChosenFromAnyEnumerationItemAndPassedOnUntouched) {
  const struct {
    const char* name;
    json formats;
    const char* extension;
  } cases[] = {
      {"enumeration 2,4 current 2",
       {{"container", "enumeration"},
        {"itemType", "UINT16"},
        {"values", {2, 4}},
        {"current", 0},
        {"default", 0}},
       ".jpg"},
      {"enumeration of INT32 4",
       {{"container", "enumeration"},
        {"itemType", "INT32"},
        {"values", {4}},
        {"current", 0},
        {"default", 0}},
       ".jpg"},
      {"one value 4", {{"container", "onevalue"}, {"itemType", "UINT16"}, {"value", 4}}, ".bmp"},
      {"array 2,4", {{"container", "array"}, {"itemType", "UINT16"}, {"values", {2, 4}}}, ".bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json d = Source("Flatbed");
    d["imageFileFormats"] = c.formats;
    Load(d);
    files.clear();
    CloseJob();
    Open("0|0|1|1", "", 100);
    ScanAndWait();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, (images_ / (std::string("sctmp") + c.extension)).string());
    EXPECT_EQ(State().ImageFilePath, (images_ / "sctmp.jpg").string());
    EXPECT_TRUE(State().ImageReady);
    if (std::string(c.extension) == ".jpg") {
      EXPECT_EQ(TransferFormat, 4);
      EXPECT_EQ(ReadAll(images_ / "sctmp.jpg"), files[0].bytes) << "the driver's own file";
    }
    Unload();
  }
}

TEST_F(ScanFlow, RefusedEnableFailsTheJobWithoutALogLine) {
  json d = Source("Flatbed");
  d["enableFails"] = true;
  Load(d);
  Open("1|2|3|4", "", 100);
  form->Timer1Timer(nullptr);
  EXPECT_TRUE(State().ScanFailed);
  EXPECT_FALSE(State().ImageReady);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Check(), scanserver::ScanJobOutcome::Failed);
}

TEST_F(ScanFlow, UnopenableSourceLogsNativeModeAndFails) {
  json d = Source("Flatbed");
  d["openFails"] = true;
  Load(d);
  Open("1|2|3|4", "", 100);
  form->Timer1Timer(nullptr);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Native mode - slow!!"});
  EXPECT_TRUE(State().ScanFailed);
}

TEST_F(ScanFlow, NoSourceAtTheSelectedIndexFailsTheJob) {
  Load(Source("Flatbed"));
  scanserver::SelectedSource = 7;
  Open("1|2|3|4", "", 100);
  form->Timer1Timer(nullptr);
  EXPECT_TRUE(State().ScanFailed);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ScanFlow, TransferFailureLogsScannerErrorAndFailsTheJob) {
  json d = Source("Flatbed");
  d["transferResult"] = "failure";
  Load(d);
  Open("1|2|3|4", "", 100);
  ScanAndWait();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Scanner error !!"});
  EXPECT_TRUE(State().ScanFailed);
  EXPECT_FALSE(State().ImageReady);
  EXPECT_FALSE(form->Timer2->Enabled());
}

TEST_F(ScanFlow, CancelledAcquisitionLeavesTheJobOpen) {
  json d = Source("Flatbed");
  d["transferResult"] = "cancel";
  Load(d);
  Open("1|2|3|4", "", 100);
  ScanAndWait();
  EXPECT_TRUE(Messages().empty());
  EXPECT_FALSE(State().ScanFailed);
  EXPECT_FALSE(State().ImageReady);
  EXPECT_TRUE(State().ScannerBusy);
  EXPECT_EQ(Check(), scanserver::ScanJobOutcome::NotReady);
}

// The client timeout as the running timer holds it: the whole 15 s from the moment the image
// is in place (a 14 s or 16 s timeout falls outside).
void ExpectFullClientTimeout(const vcl::TTimer& t) {
  EXPECT_TRUE(t.Enabled());
  EXPECT_EQ(t.Interval(), 15000u);
  EXPECT_LE(t.RemainingTime(), 15000);
  EXPECT_GT(t.RemainingTime(), 14500);
}

TEST_F(ScanFlow, TheClientTimeoutRunsFifteenSecondsFromTheImage) {
  json d = Source("Flatbed");
  BmpOnly(d);
  Load(d);
  Open("0|0|1|1", "", 100);
  bool seen = false;
  afterFileTransfer = [&] {
    seen = true;
    ExpectFullClientTimeout(*form->Timer2);
  };
  ScanAndWait();
  EXPECT_TRUE(seen);
}

// A source that delivers two images for one scan. Each image rewrites the file. When the
// client's "TRANS" came in between (handed over), the second image starts the timeout again,
// so a client that never fetches it still lets the job close; without it the timeout keeps
// counting from the first image. Either way its expiry closes the job.
TEST_F(ScanFlow, AFurtherImageStartsTheClientTimeoutAsTheJobStateSays) {
  const struct {
    const char* name;
    bool transBetween;
  } cases[] = {{"handed over", true}, {"image ready", false}};
  json d = Source("Flatbed");
  BmpOnly(d);
  d["images"] = 2;
  Load(d);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloseJob();
    Open("0|0|1|1", "", 100);
    vcl::RunQueuedSteps();  // the stop that the opening posted
    ASSERT_FALSE(form->Timer2->Enabled());
    std::vector<ino_t> inodes;
    afterFileTransfer = [&] {
      struct stat st {};
      ASSERT_EQ(::stat((images_ / "sctmp.jpg").c_str(), &st), 0);
      inodes.push_back(st.st_ino);
      EXPECT_TRUE(State().ImageReady);
      if (inodes.size() == 1) {
        ExpectFullClientTimeout(*form->Timer2);
        if (c.transBetween) {
          ASSERT_EQ(Check(), scanserver::ScanJobOutcome::Ready);
          vcl::RunQueuedSteps();  // the stop posted with "TRANS"
          EXPECT_FALSE(form->Timer2->Enabled());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return;
      }
      if (c.transBetween) {
        ExpectFullClientTimeout(*form->Timer2);
      } else {
        EXPECT_TRUE(form->Timer2->Enabled());
        EXPECT_LE(form->Timer2->RemainingTime(), 15000 - 290) << "counts from the first image";
      }
    };
    ScanAndWait();
    ASSERT_EQ(inodes.size(), 2u);
    EXPECT_NE(inodes[0], inodes[1]) << "the second image is a new file";
    EXPECT_FALSE(fs::exists(images_ / "sctmp.bmp"));
    ASSERT_TRUE(form->Timer2->Enabled());
    EXPECT_TRUE(State().ScannerBusy);
    form->Timer2->OnTimer();
    EXPECT_FALSE(form->Timer2->Enabled());
    EXPECT_FALSE(State().ScannerBusy);
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), "Client does not respond...image is dropped...");
  }
}

// A server stop during the scan closes the job at once; the image still arrives, becomes
// ready and starts the timeout, whose expiry logs although the server is stopped.
TEST_F(ScanFlow, AnImageAfterTheServerStoppedIsMadeReadyAndTimesOut) {
  for (const char* route : {"file", "native"}) {
    SCOPED_TRACE(route);
    json d = Source("Flatbed");
    BmpOnly(d);
    d["transferMechanisms"] = {route};
    Load(d);
    CloseJob();
    Open("0|0|1|1", "", 100);
    vcl::RunQueuedSteps();
    form->Timer2->SetEnabled(false);
    scanserver::ServerRunning = true;
    form->Timer1Timer(nullptr);
    ASSERT_TRUE(form->Twain1->GetSource(0)->Enabled());
    form->ToolButton3Click(nullptr);  // the operator stops the server; the scan goes on
    ASSERT_FALSE(scanserver::ServerRunning.load());
    ASSERT_FALSE(State().ScannerBusy);
    ASSERT_FALSE(State().ImageReady) << "the image comes after the stop";
    ASSERT_TRUE(
        testsupport::PumpUntil([] { return State().ImageReady; }, std::chrono::seconds(20)));
    EXPECT_EQ(State().ImageFilePath, (images_ / "sctmp.jpg").string());
    EXPECT_FALSE(State().ScannerBusy);
    ExpectFullClientTimeout(*form->Timer2);
    form->Timer2->OnTimer();
    EXPECT_EQ(Messages().back(), "Client does not respond...image is dropped...");
    EXPECT_EQ(Check(), scanserver::ScanJobOutcome::Ready) << "the old id still gets \"TRANS\"";
    Unload();
  }
}

// An image that a slow acquisition delivers after its job was closed and another job opened
// is not handed to the new job.
TEST_F(ScanFlow, ImageArrivingAfterANewJobOpenedIsDropped) {
  json d = Source("Flatbed");
  BmpOnly(d);
  d["images"] = 2;
  Load(d);
  Open("0|0|1|1", "", 100);
  int transfers = 0;
  Bytes first;
  afterFileTransfer = [&] {
    if (++transfers != 1) return;
    first = ReadAll(images_ / "sctmp.jpg");
    CloseJob();                                    // the client fetched the image
    ASSERT_FALSE(scanserver::OpenScanJob().Busy);  // and a new job opens meanwhile
  };
  ScanAndWait();
  EXPECT_EQ(transfers, 2);
  EXPECT_FALSE(State().ImageReady) << "the new job has no image yet";
  vcl::RunQueuedSteps();
  EXPECT_FALSE(form->Timer2->Enabled()) << "no client timeout for the new job";
  EXPECT_EQ(ReadAll(images_ / "sctmp.jpg"), first);
  EXPECT_FALSE(fs::exists(images_ / "sctmp.bmp"));
}

TEST_F(ScanFlow, FailedConversionShowsTheErrorAndKeepsTheJobWaiting) {
  json d = Source("Flatbed");
  BmpOnly(d);
  Load(d);
  Open("0|0|1|1", "", 100);
  beforeFileTransfer = [&] { std::ofstream(images_ / "sctmp.bmp") << "not a bitmap"; };
  ScanAndWait();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Bitmap image is not valid", 0), 0u) << boxes[0];
  EXPECT_FALSE(State().ImageReady);
  EXPECT_FALSE(State().ScanFailed);
  EXPECT_EQ(State().ImageFilePath, (images_ / "sctmp.bmp").string());
  EXPECT_FALSE(fs::exists(images_ / "sctmp.bmp"));
  EXPECT_FALSE(form->Timer2->Enabled());
  EXPECT_EQ(Check(), scanserver::ScanJobOutcome::NotReady);
}

// Through the window's own timer: a bad area reaches the default handling as a message box;
// nothing is sent or enabled and the job stays open.
TEST_F(ScanFlow, BadAreaEndsTheSetUpWithAMessageBox) {
  Load(Source("Flatbed"));
  Open("1|2|3", "", 100);
  form->Timer1->SetEnabled(true);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !boxes.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(boxes, std::vector<std::string>{"'' is not a valid floating point value"});
  EXPECT_FALSE(form->Timer1->Enabled());
  twain::TTwainSource* source = form->Twain1->GetSource(0);
  EXPECT_TRUE(source->Loaded());
  EXPECT_FALSE(source->Enabled());
  EXPECT_FALSE(State().ScanFailed);
  EXPECT_EQ(Check(), scanserver::ScanJobOutcome::NotReady);
}

class ImageFolderRule : public scantest::EnvironmentGuard {};

TEST_F(ImageFolderRule, TempThenTmpThenTheProgramsFolder) {
  const std::string program = vcl::ExtractFileDir(vcl::ParamStr0());
  const struct {
    const char* temp;  // nullptr: not set
    const char* tmp;
    std::string expected;
  } cases[] = {
      {"/t/a", "/t/b", "/t/a/sctmp.bmp"},
      {"", "/t/b", "/t/b/sctmp.bmp"},
      {nullptr, "/t/b", "/t/b/sctmp.bmp"},
      {"/t/a/", nullptr, "/t/a//sctmp.bmp"},  // no separator added or removed
      {nullptr, nullptr, program + "/sctmp.bmp"},
      {"", "", program + "/sctmp.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Set("TEMP", c.temp);  // any letter case names the same variable
    Set("tmp", c.tmp);
    EXPECT_EQ(scanserver::ImagePath(".bmp"), c.expected);
  }
}

}  // namespace
