// The start/stop step: its guards, what it shows, and what a stop clears.
#include <mutex>

#include "platform/vcl/widgets/forms.h"
#include "station/core/scanjob.h"
#include "tests/operator/operator_fixture.h"

namespace operator_test {
namespace {

using StartStopTest = OperatorTest;

// One row for the start button. With source false the saved scanner name is "none", which matches
// nothing in the list, so no source is selected.
struct GuardCase {
  const char* label;
  const char* description;
  bool source;
  const char* box;  // nullptr: the server starts
};

class StartGuardTest : public OperatorTest, public ::testing::WithParamInterface<GuardCase> {};

// Shows the order of the two guards as well: the "neither" row expects the description box alone,
// so the description is checked first and the first refusal ends the click.
TEST_P(StartGuardTest, StartsOnlyWithADescriptionAndASource) {
  const GuardCase& c = GetParam();
  // The source is installed in every row, because an empty source list would add the box "No TWAIN
  // source!" at start-up and spoil the comparison of the boxes.
  AddSource("a", "Flatbed A4");
  WriteSettings(HiveText({Sz("Scanner", c.source ? "Flatbed A4" : "none")}));
  TForm1& f = Create();
  f.Edit1->SetText(c.description);
  // Taken after start-up, so the comparison below covers the click alone: a refused start must log
  // nothing.
  const std::vector<std::string> logBefore = LogMessages();
  f.ToolButton3->Click();
  if (c.box) {
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
    EXPECT_FALSE(scanserver::ServerRunning.load());
    EXPECT_EQ(LogMessages(), logBefore);
    EXPECT_EQ(f.ToolButton3->ImageIndex(), 2);
    EXPECT_TRUE(f.ToolButton1->Enabled());
    // The tip gets its first text from a start or a stop, so it is still empty after a refused
    // start.
    EXPECT_EQ(f.TrayIcon1->Hint(), "");
  } else {
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_TRUE(scanserver::ServerRunning.load());
  }
}

// In "blanks_count" three blanks pass the guard: only an empty text is refused, and nothing is
// trimmed.
INSTANTIATE_TEST_SUITE_P(
    Guards, StartGuardTest,
    ::testing::Values(GuardCase{"neither", "", false, "Please enter the Server description!!"},
                      GuardCase{"no_description", "", true,
                                "Please enter the Server description!!"},
                      GuardCase{"no_source", "Office", false, "Select a scanner!!"},
                      GuardCase{"blanks_count", "   ", true, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(StartStopTest, StartStopStartShowsEachStateAndAStopClosesTheJob) {
  AddSource("a", "Flatbed A4");
  AddSource("b", "Sheetfed");
  WriteSettings(HiveText({Sz("Scanner", "Flatbed A4"), Sz("Description", "Office")}));
  TForm1& f = Create();

  f.ToolButton3->Click();
  EXPECT_TRUE(scanserver::ServerRunning.load());
  EXPECT_EQ(f.ToolButton3->ImageIndex(), 1);
  EXPECT_FALSE(f.ToolButton1->Enabled());
  EXPECT_EQ(f.TrayIcon1->Hint(), "Quorvix Server - Started - Flatbed A4");

  // OpenScanJob opens a job when none is open and reports Busy otherwise, so this check is also
  // the step that occupies the scanner.
  ASSERT_FALSE(scanserver::OpenScanJob().Busy);  // a client's job is open
  f.ToolButton3->Click();
  EXPECT_FALSE(scanserver::ServerRunning.load());
  EXPECT_EQ(f.ToolButton3->ImageIndex(), 2);
  EXPECT_TRUE(f.ToolButton1->Enabled());
  EXPECT_EQ(f.TrayIcon1->Hint(), "Quorvix Server - Stopped");
  EXPECT_FALSE(scanserver::OpenScanJob().Busy) << "the stop freed the scanner for a new job";

  // Index 1 is "Sheetfed". The tip of the next start must follow the selection at that moment, not
  // the name shown by the first start.
  scanserver::SelectedSource = 1;  // as a selection between the two would leave it
  f.ToolButton3->Click();
  EXPECT_EQ(f.TrayIcon1->Hint(), "Quorvix Server - Started - Sheetfed");
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{"Server started", "Server stopped", "Server started"}));
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(StartStopTest, AStopClearsOnlyTheBusyFlag) {
  AddSource("a", "Flatbed A4");
  WriteSettings(HiveText({Sz("Scanner", "Flatbed A4"), Sz("Description", "Office")}));
  TForm1& f = Create();
  f.ToolButton3->Click();
  // The id is kept from before the stop, to show that the stop neither clears nor renews it.
  const std::string id = scanserver::OpenScanJob().ScanIdText;
  scanserver::StoreScanRequest(200, "0|0|1|1", "FF");
  {
    // The lock is limited to this block. A std::mutex is not recursive, so a click handler that
    // takes ScanJobLock on this thread must not find it held here.
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::ImageReady = true;
    scanserver::ImageFilePath = "/tmp/sctmp.jpg";
  }
  f.ToolButton3->Click();
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  EXPECT_FALSE(scanserver::ScannerBusy);
  EXPECT_EQ(scanserver::ScanIdText(scanserver::ScanId), id);
  EXPECT_TRUE(scanserver::ImageReady);
  EXPECT_EQ(scanserver::ScanResolution, 200);
  EXPECT_EQ(scanserver::ScanAreaText, "0|0|1|1");
  EXPECT_EQ(scanserver::ImageFilePath, "/tmp/sctmp.jpg");
}

// The description guard belongs to starting only. If it also ran on a stop, an operator who had
// emptied the box could not stop the server.
TEST_F(StartStopTest, ARunningServerStopsEvenWithTheDescriptionEmptied) {
  AddSource("a", "Flatbed A4");
  WriteSettings(HiveText({Sz("Scanner", "Flatbed A4"), Sz("Description", "Office")}));
  TForm1& f = Create();
  f.ToolButton3->Click();
  f.Edit1->SetText("");
  f.ToolButton3->Click();
  EXPECT_FALSE(scanserver::ServerRunning.load());
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(StartStopTest, TheLongestProductNameShowsWholeInTheTip) {
  // The fixed part "Quorvix Server - Started - " has 27 characters, so the whole tip is 27 + 34 =
  // 61 long and has to fit within MaxTipLength.
  const std::string name(34, 'N');  // a TWAIN identity text fills all 34 bytes of its field
  AddSource("a", name);
  WriteSettings(HiveText({Sz("Scanner", name), Sz("Description", "Office")}));
  TForm1& f = Create();
  f.ToolButton3->Click();
  EXPECT_EQ(f.TrayIcon1->Hint(), "Quorvix Server - Started - " + name);
  EXPECT_LE(f.TrayIcon1->Hint().size(), vcl::TTrayIcon::MaxTipLength);
}

}  // namespace
}  // namespace operator_test
