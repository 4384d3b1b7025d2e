// Source selection through the source manager's dialog.
#include <mutex>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/widgets/forms.h"
#include "station/scanjob.h"
#include "tests/operator/operator_fixture.h"

namespace operator_test {
namespace {

using SelectTest = OperatorTest;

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

}  // namespace
}  // namespace operator_test
