// Source selection through the source manager's dialog.
#include <sys/stat.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/widgets/forms.h"
#include "station/core/scanjob.h"
#include "tests/operator/operator_fixture.h"

namespace operator_test {
namespace {

using SelectTest = OperatorTest;

// When the source manager's dialog comes up, the operator picks the source in `row` and
// presses its OK button. Gives up after a few seconds so that no test waits for ever.
void ChooseInDialog(int row) {
  auto* timer = new QTimer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, row, deadline] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || dialog->objectName() != "TwainSelectSourceDialog") {
      if (std::chrono::steady_clock::now() >= deadline) timer->deleteLater();
      return;
    }
    timer->stop();
    timer->deleteLater();
    dialog->findChild<QListWidget*>("TwainSourceList")->setCurrentRow(row);
    dialog->findChild<QPushButton*>("TwainSelectOk")->click();
  });
  timer->start(10);
}

std::vector<std::string> Resolutions() {
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  return scanserver::ResolutionList;
}

TEST_F(SelectTest, AChosenSourceIsShownLoggedStoredAndProbed) {
  AddSource("a", "Flatbed A4");
  AddSource("b", "Sheetfed");
  TForm1& f = Create();
  ChooseInDialog(1);
  f.ToolButton1->Click();
  EXPECT_EQ(Panel(0), "Sheetfed");
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"Source: Sheetfed"});
  EXPECT_EQ(scanserver::SelectedSource, 1);
  EXPECT_EQ(StoredText(kAppKey, "Scanner"), "Sheetfed");
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    EXPECT_EQ(scanserver::SourceProductName, "Sheetfed");
  }
  EXPECT_EQ(Resolutions(),
            (std::vector<std::string>{"75", "100", "150", "200", "300", "600", "1200"}));
  // The log line carries the date and time as every log line does.
  const std::string line = f.Memo1->Lines()[1];
  EXPECT_EQ(line.size(), std::string("dd/mm/yyyy hh:mm:ss Source: Sheetfed").size()) << line;
}

TEST_F(SelectTest, TheSameSourceChosenTwiceLogsTwiceAndListsItsResolutionsOnce) {
  AddSource("a", "Flatbed A4");
  TForm1& f = Create();
  for (int i = 0; i < 2; ++i) {
    ChooseInDialog(0);
    f.ToolButton1->Click();
  }
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Source: Flatbed A4", "Source: Flatbed A4"}));
  EXPECT_EQ(Resolutions().size(), 7u);
}

TEST_F(SelectTest, AChoiceThatCannotBeStoredHoldsForThisRun) {
  AddSource("a", "Flatbed A4");
  TForm1& f = Create();
  f.Edit1->SetText("Office");
  ASSERT_EQ(::chmod(hives.Path().c_str(), 0555), 0);
  ChooseInDialog(0);
  f.ToolButton1->Click();
  ::chmod(hives.Path().c_str(), 0755);
  EXPECT_EQ(scanserver::SelectedSource, 0);
  EXPECT_EQ(Panel(0), "Flatbed A4");
  EXPECT_EQ(Resolutions().size(), 7u);
  EXPECT_FALSE(Stored(kAppKey, "Scanner"));
  EXPECT_TRUE(BoxTexts().empty());
  f.ToolButton3->Click();
  EXPECT_TRUE(scanserver::ServerRunning.load());
}

TEST_F(SelectTest, WithoutTheSourceManagerTheStatusBarSaysSoAndNothingElseHappens) {
  AddSource("a", "Flatbed A4");
  WriteSettings(HiveText({Sz("Scanner", "Flatbed A4")}));
  TForm1& f = Create();
  ASSERT_EQ(scanserver::SelectedSource, 0);
  f.Twain1->UnloadSourceManager();
  f.Twain1->UnloadLibrary();
  ::setenv("TWAIN_DSM_LIBRARY", (sources.Path() + "/missing.so").c_str(), 1);
  f.ToolButton1->Click();
  EXPECT_EQ(Panel(0), "TWAIN is not installed!");
  EXPECT_EQ(scanserver::SelectedSource, 0);
  EXPECT_TRUE(LogMessages().empty());
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(SelectTest, ALibraryInstalledAfterStartUpIsLoadedByTheNextClick) {
  const char* real = std::getenv("TWAIN_DSM_LIBRARY");
  const std::string library = real ? real : "";
  ::setenv("TWAIN_DSM_LIBRARY", (sources.Path() + "/missing.so").c_str(), 1);
  TForm1& f = Create();
  ASSERT_FALSE(f.Twain1->LibraryLoaded());
  ::setenv("TWAIN_DSM_LIBRARY", library.c_str(), 1);
  f.ToolButton1->Click();
  EXPECT_TRUE(f.Twain1->LibraryLoaded());
  EXPECT_TRUE(f.Twain1->SourceManagerLoaded());
}

TEST_F(SelectTest, ACancelKeepsTheEarlierChoiceInForce) {
  AddSource("a", "Flatbed A4");
  WriteSettings(HiveText({Sz("Scanner", "Flatbed A4"), Sz("Description", "Office")}));
  TForm1& f = Create();
  ASSERT_EQ(scanserver::SelectedSource, 0);
  const std::string stored = hives.ReadHive("HKEY_LOCAL_MACHINE");
  testsupport::CloseModalWhenShown();  // the operator closes the dialog without a choice
  f.ToolButton1->Click();
  EXPECT_EQ(Panel(0), "Select a scanner!!");
  EXPECT_EQ(scanserver::SelectedSource, 0);
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    EXPECT_EQ(scanserver::SourceProductName, "Flatbed A4");
    EXPECT_FALSE(scanserver::ResolutionList.empty());
  }
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), stored);
  EXPECT_TRUE(LogMessages().empty());
  f.ToolButton3->Click();
  EXPECT_EQ(f.TrayIcon1->Hint(), "Quorvix Server - Started - Flatbed A4");
}

TEST_F(SelectTest, ACancelWithoutAnEarlierChoiceLeavesNoSource) {
  AddSource("a", "Flatbed A4");
  TForm1& f = Create();
  f.Edit1->SetText("Office");
  testsupport::CloseModalWhenShown();
  f.ToolButton1->Click();
  EXPECT_EQ(scanserver::SelectedSource, -1);
  f.ToolButton3->Click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Select a scanner!!"});
  EXPECT_FALSE(scanserver::ServerRunning.load());
}

TEST_F(SelectTest, AnIndexLeftWithoutASourceByANewListStartsWithoutAName) {
  AddSource("a", "Flatbed A4");
  AddSource("b", "Sheetfed");
  WriteSettings(HiveText({Sz("Scanner", "Sheetfed"), Sz("Description", "Office")}));
  TForm1& f = Create();
  ASSERT_EQ(scanserver::SelectedSource, 1);
  std::remove((sources.Path() + "/b.json").c_str());  // uninstalled meanwhile
  testsupport::CloseModalWhenShown();
  f.ToolButton1->Click();
  ASSERT_EQ(scanserver::SelectedSource, 1);
  ASSERT_EQ(f.Twain1->SourceCount(), 1);
  f.ToolButton3->Click();
  EXPECT_TRUE(scanserver::ServerRunning.load());
  EXPECT_EQ(f.TrayIcon1->Hint(), "Quorvix Server - Started - ");
}

// A description whose X resolutions are a range with step 0 over standard values: the probe
// fails with "Floating point division by zero".
nlohmann::json UnevaluableRange(const std::string& productName) {
  nlohmann::json d = testsupport::BasicSource(productName);
  d["xResolution"] = {
      {"container", "range"}, {"itemType", "FIX32"}, {"min", 50}, {"max", 1200}, {"step", 0}};
  return d;
}

// The selection that passes an error on shows it in the default error box and ends there. What
// was made before the error stays: a probe error keeps the choice, its log line and its stored
// name; a "Scanner" value that cannot be written keeps the choice but leaves the earlier
// source's probed parameters, since the probe never ran.
struct SelectionErrorCase {
  const char* label;
  bool writeFails;  // else the chosen source's probe fails
  const char* box;
  const char* storedScanner;
  std::vector<std::string> resolutions;
};

class SelectionErrorTest : public OperatorTest,
                           public ::testing::WithParamInterface<SelectionErrorCase> {};

TEST_P(SelectionErrorTest, EndsTheSelectionWithItsBoxAndKeepsWhatWasMadeBefore) {
  const SelectionErrorCase& c = GetParam();
  AddSource("a", "Flatbed A4");
  nlohmann::json chosen =
      c.writeFails ? testsupport::BasicSource("Chosen") : UnevaluableRange("Chosen");
  if (c.writeFails)
    chosen["xResolution"] = {{"container", "enumeration"},
                             {"itemType", "UINT16"},
                             {"values", {300, 600}},
                             {"current", 0}};
  sources.WriteSource("b", chosen);
  WriteSettings(HiveText({Sz("Scanner", "Flatbed A4"), Sz("Description", "Office")}));
  TForm1& f = Create();
  ASSERT_EQ(scanserver::SelectedSource, 0);
  ASSERT_EQ(Resolutions().size(), 7u);
  // The key opens, but the value cannot be written.
  if (c.writeFails) SettingsRegistry->SetAccess(registry::KEY_READ);
  ChooseInDialog(1);
  static_cast<QToolButton*>(f.ToolButton1->Widget())->click();  // as the operator clicks it
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].kind, vcl::TMessageBoxKind::Error);
  EXPECT_EQ(boxes.boxes()[0].caption, "QuorvixServer v1.0");
  EXPECT_EQ(boxes.boxes()[0].text, c.box);
  EXPECT_EQ(Panel(0), "Chosen");
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"Source: Chosen"});
  EXPECT_EQ(scanserver::SelectedSource, 1);
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    EXPECT_EQ(scanserver::SourceProductName, "Chosen");
  }
  EXPECT_EQ(StoredText(kAppKey, "Scanner"), c.storedScanner);
  EXPECT_EQ(Resolutions(), c.resolutions);
  EXPECT_FALSE(f.Twain1->GetSource(1)->Loaded()) << "the source is closed";
  // The window works on with the choice in force.
  f.ToolButton3->Click();
  EXPECT_EQ(f.TrayIcon1->Hint(), "Quorvix Server - Started - Chosen");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SelectionErrorTest,
    ::testing::Values(
        SelectionErrorCase{"probe_error", false, "Floating point division by zero", "Chosen", {}},
        SelectionErrorCase{"registry_write_fails",
                           true,
                           "Failed to set data for 'Scanner'",
                           "Flatbed A4",
                           {"75", "100", "150", "200", "300", "600", "1200"}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace operator_test
