// The transfer side: the source scans on its worker thread, the component runs the passes on
// the main thread's loop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/imaging/bitmap.h"
#include "platform/vcl/imaging/jpeg.h"
#include "tests/support/core_qt.h"
#include "tests/support/twain_sources.h"

namespace {

using nlohmann::json;
using twain::TTwainFormat;
using twain::TTwainTransferMode;

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The component's handlers add a word to log, so a test checks which events came, and in what
// order, by comparing one vector. They run on the main thread while Finish pumps it, so the fields
// need no lock.
class Transfers : public testsupport::QtApplicationTest {
 protected:
  void SetUp() override {
    QtApplicationTest::SetUp();
    vcl::SetExceptionHandler([this](const std::string& m) {
      errors.push_back(m);
      // Taken at the moment of the report, to show whether the source was disabled first; source
      // is null until Start has found it.
      enabledAtError.push_back(source && source->Enabled());
    });
    t.OnSourceSetupFileXfer = [this](vcl::TObject* sender, int index) {
      log.push_back("setup");
      EXPECT_EQ(sender, &t);
      source->SetupFileTransfer(fileName, fileFormat);
    };
    t.OnSourceFileTransfer = [this](vcl::TObject* sender, int, const std::string& name,
                                    TTwainFormat format, bool& cancel) {
      log.push_back("file");
      EXPECT_EQ(sender, source) << "Sender is the source";
      EXPECT_FALSE(cancel);
      // The bytes are read inside the event because the next image goes to the same file name.
      files.push_back({name, format, ReadBytes(name)});
      cancel = cancelAfterFirst;
      // Thrown last, after the event has been recorded, so a failing handler still leaves its
      // trace in log and files.
      if (throwInHandler) throw std::runtime_error("handler failed");
    };
    t.OnTwainAcquire = [this](vcl::TObject*, int, vcl::TBitmap& image, bool& cancel) {
      log.push_back("native");
      images.push_back(image);
      cancel = cancelAfterFirst;
      if (throwInHandler) throw std::runtime_error("handler failed");
    };
    t.OnAcquireError = [this](vcl::TObject* sender, int, std::uint16_t rc, std::uint16_t cc) {
      EXPECT_EQ(sender, &t);
      log.push_back("error " + std::to_string(rc) + "/" + std::to_string(cc));
    };
    t.OnAcquireCancel = [this](vcl::TObject*, int) { log.push_back("cancel"); };
    t.OnSourceDisable = [this](vcl::TObject*, int) { log.push_back("disable"); };
    fileName = sources.Path() + "/scan.bmp";
  }
  void TearDown() override {
    // The handlers hold this, so the library goes first, while the fixture is whole; the exception
    // handler is not a member of t and has to be taken back separately.
    t.UnloadLibrary();
    vcl::SetExceptionHandler(nullptr);
  }

  // Opens the source of `d`, sets its mechanism and pixel type, enables it.
  void Start(const json& d, TTwainTransferMode mode, TW_UINT16 pixelType = TWPT_RGB) {
    sources.WriteSource("src", d);
    // A failed ASSERT here returns from Start alone and the test goes on; source may then still be
    // null, which Finish checks.
    ASSERT_TRUE(t.LoadLibrary());
    ASSERT_TRUE(t.LoadSourceManager());
    source = t.GetSource(0);
    ASSERT_NE(source, nullptr);
    source->SetLoaded(true);
    ASSERT_TRUE(source->Loaded());
    source->SetTransferMechanism(mode);
    source->SetPixelType(pixelType);
    ASSERT_TRUE(source->EnableSource(false, false));
  }
  // Runs the main loop until the source is disabled again (bounded).
  bool Finish() {
    if (!source) return false;
    return testsupport::PumpUntil([this] { return !source->Enabled(); },
                                  std::chrono::milliseconds(10000));
  }

  struct File {
    std::string name;
    TTwainFormat format;
    std::vector<std::uint8_t> bytes;
  };

  testsupport::TwainSourceFolder sources;
  twain::TwainComponent t;
  twain::TTwainSource* source = nullptr;
  std::string fileName;
  TTwainFormat fileFormat = TTwainFormat::tfBMP;
  // Copied into cancel at each image, so a second enable in the same test also stops after its
  // first one.
  bool cancelAfterFirst = false;
  bool throwInHandler = false;
  std::vector<std::string> log;
  std::vector<File> files;
  std::vector<vcl::TBitmap> images;
  std::vector<std::string> errors;
  std::vector<bool> enabledAtError;
};

TEST_F(Transfers, FileTransferWritesABmpWhereTheSetUpSaid) {
  Start(testsupport::BasicSource("File"), TTwainTransferMode::ttmFile);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(log, (std::vector<std::string>{"setup", "file", "disable"}));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, fileName);
  EXPECT_EQ(files[0].format, TTwainFormat::tfBMP);
  vcl::TBitmap bmp;
  bmp.LoadFromBytes(files[0].bytes.data(), files[0].bytes.size());
  EXPECT_EQ(bmp.Width(), 850) << "8.5 in at the current 100 dpi";
  EXPECT_EQ(bmp.Height(), 1100);
  EXPECT_EQ(bmp.PixelFormat(), vcl::TPixelFormat::pf24bit);
  EXPECT_TRUE(source->Loaded()) << "disabled, left open";
}

TEST_F(Transfers, FileTransferInTheDriversOwnJfif) {
  fileName = sources.Path() + "/scan.jpg";
  fileFormat = TTwainFormat::tfJPEG;
  Start(testsupport::BasicSource("Jfif"), TTwainTransferMode::ttmFile, TWPT_GRAY);
  // Start has enabled the source but the loop has not run since; closing it drops that scan, so
  // one file arrives in the end, not two.
  source->SetLoaded(false);  // the resolution can only be set before enabling
  source->SetLoaded(true);
  // Both settings are made again, as the ones from Start belonged to the opening that has just
  // ended.
  source->SetTransferMechanism(TTwainTransferMode::ttmFile);
  source->SetPixelType(TWPT_GRAY);
  ASSERT_EQ(source->SetXResolution(50), 0);
  ASSERT_EQ(source->SetYResolution(75), 0);
  ASSERT_TRUE(source->EnableSource(false, false));
  ASSERT_TRUE(Finish());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].format, TTwainFormat::tfJPEG);
  const auto& b = files[0].bytes;
  const auto info = vcl::ReadJpegHeader(b.data(), b.size());
  // 8.5 * 50 = 425 and 11 * 75 = 825; two different resolutions would show an exchange of the
  // axes.
  EXPECT_EQ(info.Width, 425);
  EXPECT_EQ(info.Height, 825);
  ASSERT_GT(b.size(), 18u);
  // The JFIF segment follows the two-byte start marker, its own marker and its length, so the name
  // starts at 6; after its NUL and the two version bytes the unit is at 13, then the densities,
  // high byte first: 0 and 50 give 50.
  EXPECT_EQ(std::string(b.begin() + 6, b.begin() + 10), "JFIF");
  EXPECT_EQ(b[13], 1) << "density in dots per inch";
  EXPECT_EQ(b[14] << 8 | b[15], 50);
  EXPECT_EQ(b[16] << 8 | b[17], 75);
}

TEST_F(Transfers, NativeTransferGivesTheBitmap) {
  Start(testsupport::BasicSource("Native"), TTwainTransferMode::ttmNative, TWPT_GRAY);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(log, (std::vector<std::string>{"native", "disable"}));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Width(), 850);
  EXPECT_EQ(images[0].PixelFormat(), vcl::TPixelFormat::pf8bit);
}

TEST_F(Transfers, TwoImagesTwoPassesThenDisabled) {
  auto d = testsupport::BasicSource("Two");
  d["images"] = 2;
  Start(d, TTwainTransferMode::ttmFile);
  ASSERT_TRUE(Finish());
  // The source stays enabled between the two images; the disable comes once, after the last.
  EXPECT_EQ(log, (std::vector<std::string>{"setup", "file", "setup", "file", "disable"}));
}

TEST_F(Transfers, HandlerCancelDropsTheRemainingImages) {
  auto d = testsupport::BasicSource("Three");
  d["images"] = 3;
  cancelAfterFirst = true;
  Start(d, TTwainTransferMode::ttmNative);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(log, (std::vector<std::string>{"native", "disable"}));
  ASSERT_TRUE(source->EnableSource(false, false)) << "nothing left pending";
  ASSERT_TRUE(Finish());
}

TEST_F(Transfers, CancelledTransferRaisesAcquireCancelAndFreesTheSource) {
  auto d = testsupport::BasicSource("Cancel");
  d["transferResult"] = "cancel";
  d["images"] = 2;
  Start(d, TTwainTransferMode::ttmFile);
  ASSERT_TRUE(Finish());
  // The second image is not tried: one cancelled transfer ends the whole run.
  EXPECT_EQ(log, (std::vector<std::string>{"setup", "cancel", "disable"}));
  source->SetLoaded(false);
  source->SetLoaded(true);
  EXPECT_TRUE(source->Loaded()) << "the source was closed and opens again";
}

TEST_F(Transfers, FailedTransferRaisesAcquireErrorWithTheConditionCode) {
  auto d = testsupport::BasicSource("Fail");
  d["transferResult"] = "failure";
  d["conditionCode"] = TWCC_PAPERJAM;
  Start(d, TTwainTransferMode::ttmNative);
  ASSERT_TRUE(Finish());
  // 1 is TWRC_FAILURE and 20 is TWCC_PAPERJAM, the code set in the description above.
  EXPECT_EQ(log, (std::vector<std::string>{"error 1/20", "disable"}));
}

TEST_F(Transfers, CloseRequestRaisesAcquireCancel) {
  auto d = testsupport::BasicSource("Close");
  d["closeRequest"] = true;
  Start(d, TTwainTransferMode::ttmNative);
  ASSERT_TRUE(Finish());
  // The source asks to be closed in place of delivering, so no image event comes before the
  // cancel.
  EXPECT_EQ(log, (std::vector<std::string>{"cancel", "disable"}));
}

TEST_F(Transfers, HandlerExceptionGoesToTheDefaultHandlingAfterTheSourceIsDisabled) {
  auto d = testsupport::BasicSource("Throw");
  d["images"] = 2;
  throwInHandler = true;
  Start(d, TTwainTransferMode::ttmNative);
  ASSERT_TRUE(Finish());
  // Finish returns as soon as the source is disabled, which comes before the exception reaches the
  // handler, so the message needs a wait of its own.
  ASSERT_TRUE(testsupport::PumpUntil([this] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<std::string>{"handler failed"});
  EXPECT_EQ(enabledAtError, std::vector<bool>{false});
  EXPECT_EQ(log, (std::vector<std::string>{"native", "disable"}));
  throwInHandler = false;
  ASSERT_TRUE(source->EnableSource(false, false)) << "the pending image was dropped";
  ASSERT_TRUE(Finish());
  // One image was stored before the first run threw, and the second run delivers both of its own:
  // 1 + 2.
  EXPECT_EQ(images.size(), 3u);
}

TEST_F(Transfers, DelayedScanKeepsTheMainLoopRunning) {
  auto d = testsupport::BasicSource("Slow");
  d["delayMs"] = 300;
  Start(d, TTwainTransferMode::ttmNative);
  // Queued after the enable; the loop runs it long before the scan is ready.
  vcl::QueueToMainThread([this] { log.push_back("loop"); });
  ASSERT_TRUE(Finish());
  // With loop ahead of native, the 300 ms cannot have been spent holding up the main thread.
  EXPECT_EQ(log, (std::vector<std::string>{"loop", "native", "disable"}));
}

TEST_F(Transfers, UnloadingTheManagerStopsAnEnabledSource) {
  auto d = testsupport::BasicSource("Long");
  // Ten minutes, far beyond the limits of the waits, so the test ends in time only if unloading
  // interrupts the worker's delay.
  d["delayMs"] = 600000;
  Start(d, TTwainTransferMode::ttmNative);
  t.UnloadSourceManager();
  EXPECT_EQ(t.SourceCount(), 0);
  ASSERT_TRUE(t.LoadSourceManager());
  ASSERT_EQ(t.SourceCount(), 1);
  // Fetched anew, because unloading emptied the list that the pointer in source came from.
  t.GetSource(0)->SetLoaded(true);
  EXPECT_TRUE(t.GetSource(0)->Loaded());
  // The exception handler still looks at source until TearDown removes it, and the old pointer
  // must not be used again.
  source = nullptr;
}

// A link or FIFO planted at the driver's file, in either format: replaced by the new file,
// never followed or opened, and the scan still delivers.
struct Planted {
  const char* name;
  const char* file;  // sctmp.bmp (BMP) or sctmp.jpg (the driver's JFIF)
  enum Kind { Link, DanglingLink, Fifo } kind;
};

class PlantedFile : public Transfers, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedFile, IsReplacedNeverFollowed) {
  namespace fs = std::filesystem;
  const Planted& c = GetParam();
  fileName = sources.Path() + "/" + c.file;
  fileFormat = fs::path(c.file).extension() == ".jpg" ? TTwainFormat::tfJPEG : TTwainFormat::tfBMP;
  const std::string target = sources.Path() + "/target";
  // The temporary stream closes at the end of this statement, so the seven bytes are written
  // before the scan starts.
  std::ofstream(target) << "keep me";
  const std::string nowhere = sources.Path() + "/nowhere";
  switch (c.kind) {
    case Planted::Link:
      fs::create_symlink(target, fileName);
      break;
    case Planted::DanglingLink:
      fs::create_symlink(nowhere, fileName);
      break;
    case Planted::Fifo:
      // Opening a FIFO for writing blocks until a reader comes, and there is none: a driver that
      // opened it would hang, and Finish would give up after 10 s.
      ASSERT_EQ(::mkfifo(fileName.c_str(), 0600), 0);
      break;
  }
  Start(testsupport::BasicSource("Planted"), TTwainTransferMode::ttmFile);
  ASSERT_TRUE(Finish()) << "the transfer hangs";
  EXPECT_EQ(log, (std::vector<std::string>{"setup", "file", "disable"}));
  ASSERT_EQ(files.size(), 1u);
  // symlink_status looks at the entry itself; with status, a link left in place and pointing at a
  // regular file would pass.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fileName)));
  const auto& b = files[0].bytes;
  if (fileFormat == TTwainFormat::tfJPEG) {
    EXPECT_EQ(vcl::ReadJpegHeader(b.data(), b.size()).Width, 850);
  } else {
    vcl::TBitmap bmp;
    bmp.LoadFromBytes(b.data(), b.size());
    EXPECT_EQ(bmp.Width(), 850);
  }
  EXPECT_EQ(ReadBytes(target), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
  // The search is for .tmp with its dot, so sctmp.bmp does not match.
  for (const auto& e : fs::directory_iterator(sources.Path()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, PlantedFile,
    ::testing::Values(Planted{"LinkAtTheBmp", "sctmp.bmp", Planted::Link},
                      Planted{"DanglingLinkAtTheBmp", "sctmp.bmp", Planted::DanglingLink},
                      Planted{"FifoAtTheBmp", "sctmp.bmp", Planted::Fifo},
                      Planted{"LinkAtTheJpeg", "sctmp.jpg", Planted::Link},
                      Planted{"DanglingLinkAtTheJpeg", "sctmp.jpg", Planted::DanglingLink},
                      Planted{"FifoAtTheJpeg", "sctmp.jpg", Planted::Fifo}),
    [](const auto& info) { return std::string(info.param.name); });

// 34 characters fill the identity's field with no NUL: the driver's message stops at its end.
TEST_F(Transfers, AProductNameThatFillsItsFieldIsPrintedWithinIt) {
  const std::string name(34, 'N');
  fileName = sources.Path() + "/missing-folder/scan.bmp";  // the driver cannot write there
  testing::internal::CaptureStderr();
  Start(testsupport::BasicSource(name), TTwainTransferMode::ttmFile);
  // Kept in a variable so that the capture is ended before the ASSERT can leave the test;
  // otherwise stderr would stay captured.
  const bool finished = Finish();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "setup", "error 1/" + std::to_string(TWCC_FILEWRITEERROR), "disable"}));
  // The colon straight after the 34 letters shows that the printing stopped at the end of the
  // field.
  EXPECT_NE(err.find("twain: " + name + ": file transfer failed: "), std::string::npos) << err;
}

}  // namespace
