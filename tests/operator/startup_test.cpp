// Start-up: the saved settings come back, the saved scanner is selected and probed, the
// auto-start is honoured, and the window is shown unless the server runs.
#include <sys/stat.h>

#include <mutex>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/widgets/forms.h"
#include "station/core/scanjob.h"
#include "tests/operator/operator_fixture.h"

namespace operator_test {
namespace {

using StartupTest = OperatorTest;

// Returns a copy made under the lock, so the expectations run with the lock already released.
std::string ProductNameCopy() {
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  return scanserver::SourceProductName;
}

std::vector<std::string> ResolutionsCopy() {
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  return scanserver::ResolutionList;
}

// Tells whether a file was replaced even when its bytes are equal, which comparing contents cannot
// show. A file that cannot be examined gives 0.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Reading settings that do not exist must give the defaults without creating the key or storing
// those defaults.
TEST_F(StartupTest, FirstRunComesUpEmptyAndShownWithoutWritingAnything) {
  AddSource("a", "Flatbed A4");
  TForm1& f = Create();
  EXPECT_EQ(f.Edit1->Text(), "");
  EXPECT_EQ(scanserver::SelectedSource, -1);
  EXPECT_EQ(Panel(0), "Select a scanner!!");
  EXPECT_EQ(Panel(1), "");
  EXPECT_FALSE(f.CheckBox1->Checked());
  EXPECT_FALSE(f.CheckBox2->Checked());
  EXPECT_EQ(f.WindowState(), vcl::TWindowState::wsNormal);
  EXPECT_FALSE(scanserver::ServerRunning.load());
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), "")
      << "no setting exists before the first change";
  EXPECT_EQ(Form1, &f);
  EXPECT_NE(SettingsRegistry, nullptr);
  EXPECT_NE(NetThread, nullptr);
}

// One saved name against a list of installed products. The expected selection is an index into
// products, or -1 when nothing matches.
struct MatchCase {
  const char* label;
  std::vector<std::string> products;  // in list order
  std::string saved;
  int selected;
};

class SavedScannerTest : public OperatorTest, public ::testing::WithParamInterface<MatchCase> {};

// Equal names are told apart by position only: in "two_equal_names" indexes 0 and 2 both match and
// 2 wins, so the search does not end at its first match. Letter case and a trailing blank count as
// differences.
TEST_P(SavedScannerTest, TheLastSourceWhoseNameMatchesExactlyIsSelected) {
  const MatchCase& c = GetParam();
  // The files are named s0, s1 and so on in row order, so the index in products is also the index
  // in the source list.
  for (std::size_t i = 0; i < c.products.size(); ++i)
    AddSource("s" + std::to_string(i), c.products[i]);
  WriteSettings(HiveText({Sz("Scanner", c.saved)}));
  Create();
  EXPECT_EQ(scanserver::SelectedSource, c.selected);
  if (c.selected >= 0) {
    EXPECT_EQ(Panel(0), c.products[c.selected]);
    EXPECT_EQ(ProductNameCopy(), c.products[c.selected]);
    EXPECT_FALSE(ResolutionsCopy().empty()) << "the selected source is probed";
  } else {
    EXPECT_EQ(Panel(0), "Select a scanner!!");
    EXPECT_EQ(ProductNameCopy(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SavedScannerTest,
    ::testing::Values(
        MatchCase{"single", {"Flatbed A4"}, "Flatbed A4", 0},
        MatchCase{"two_equal_names", {"Flatbed A4", "Other", "Flatbed A4"}, "Flatbed A4", 2},
        MatchCase{"letter_case", {"Flatbed A4"}, "flatbed a4", -1},
        MatchCase{"trailing_blank", {"Flatbed A4"}, "Flatbed A4 ", -1},
        MatchCase{"empty_saved_name", {"Flatbed A4"}, "", -1}),
    [](const auto& info) { return std::string(info.param.label); });

// The complete path: the scanner and the description must be in place before the auto-start runs,
// since the start step refuses without either. A running server is what keeps the window
// minimized.
TEST_F(StartupTest, AutoStartWithSourceAndDescriptionServesFromTheNotificationArea) {
  AddSource("a", "Flatbed A4");
  WriteSettings(
      HiveText({Sz("Scanner", "Flatbed A4"), Sz("Description", "Office"), Sz("AutoStart", "1")}));
  TForm1& f = Create();
  EXPECT_TRUE(scanserver::ServerRunning.load());
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"Server started"});
  EXPECT_EQ(f.TrayIcon1->Hint(), "Quorvix Server - Started - Flatbed A4");
  EXPECT_TRUE(f.CheckBox1->Checked());
  EXPECT_EQ(f.WindowState(), vcl::TWindowState::wsMinimized);
  EXPECT_TRUE(BoxTexts().empty());
}

// With a description but no source, the start step would show "Select a scanner!!". No box
// appears, so the auto-start is passed over before that step when nothing is selected.
TEST_F(StartupTest, AutoStartWithoutAMatchingSourceTicksTheBoxOnly) {
  AddSource("a", "Flatbed A4");
  WriteSettings(
      HiveText({Sz("Scanner", "Gone"), Sz("Description", "Office"), Sz("AutoStart", "1")}));
  TForm1& f = Create();
  EXPECT_TRUE(f.CheckBox1->Checked());
  EXPECT_FALSE(scanserver::ServerRunning.load());
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(f.WindowState(), vcl::TWindowState::wsNormal);
}

// Here a source is selected, so the auto-start does reach the start step and its description guard
// shows the box. The refusal does not untick the option.
TEST_F(StartupTest, AutoStartWithoutDescriptionAsksForOneAndShowsTheWindow) {
  AddSource("a", "Flatbed A4");
  WriteSettings(HiveText({Sz("Scanner", "Flatbed A4"), Sz("AutoStart", "1")}));
  TForm1& f = Create();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Please enter the Server description!!"});
  EXPECT_FALSE(scanserver::ServerRunning.load());
  EXPECT_TRUE(f.CheckBox1->Checked());
  EXPECT_EQ(f.WindowState(), vcl::TWindowState::wsNormal);
}

class AutoStartValueTest : public OperatorTest,
                           public ::testing::WithParamInterface<const char*> {};

// A scanner and a description are saved in each row, so only the AutoStart text can keep the
// server from starting.
TEST_P(AutoStartValueTest, OnlyExactlyOneTicksTheBox) {
  AddSource("a", "Flatbed A4");
  std::vector<std::string> values = {Sz("Scanner", "Flatbed A4"), Sz("Description", "Office")};
  // "(missing)" is a marker that leaves the value out altogether. The empty parameter is a
  // different case: it stores a value with no text.
  if (std::string(GetParam()) != "(missing)") values.push_back(Sz("AutoStart", GetParam()));
  WriteSettings(HiveText(values));
  TForm1& f = Create();
  EXPECT_FALSE(f.CheckBox1->Checked());
  EXPECT_FALSE(scanserver::ServerRunning.load());
  EXPECT_EQ(f.WindowState(), vcl::TWindowState::wsNormal);
}

// The texts around "1" show that the value is compared as text: nothing is trimmed, and "01" is
// not read as a number.
INSTANTIATE_TEST_SUITE_P(Values, AutoStartValueTest,
                         ::testing::Values("0", "true", " 1", "1 ", "01", "", "(missing)"));

// Ticking a box normally runs its handler, which writes to the registry. Restoring has to tick
// both boxes without that write.
TEST_F(StartupTest, RestoringBothOptionsWritesNothing) {
  AddSource("a", "Flatbed A4");
  // No description is saved here, because restoring one stores it again, as the test with the
  // expandable description shows, and that would hide what the two boxes do.
  WriteSettings(HiveText({Sz("Scanner", "Flatbed A4"), Sz("AutoStart", "1")},
                         {Sz("QuorvixServer", QuotedProgramPath())}));
  const std::string path = hives.HivePath("HKEY_LOCAL_MACHINE");
  const std::string before = hives.ReadHive("HKEY_LOCAL_MACHINE");
  // Must be read before the form is created. Equal contents alone would not reveal a save that
  // wrote the same settings again.
  const ino_t inode = InodeOf(path);
  TForm1& f = Create();
  EXPECT_TRUE(f.CheckBox1->Checked());
  EXPECT_TRUE(f.CheckBox2->Checked());
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), before);
  EXPECT_EQ(InodeOf(path), inode) << "the hive was saved again";
  // The restored boxes still store an operator's change.
  f.CheckBox1->SetChecked(false);
  // The "0" proves that the handler was still attached after the silent restore.
  EXPECT_EQ(StoredText(kAppKey, "AutoStart"), "0");
}

class RunValueTest : public OperatorTest, public ::testing::WithParamInterface<std::string> {};

// A differing entry is left as it is: start-up only compares it and neither corrects nor removes
// it. No source is installed, so a box appears as well, which this test does not look at.
TEST_P(RunValueTest, AnotherEntryLeavesTheBoxUntickedAndTheValueAlone) {
  WriteSettings(HiveText({}, {Sz("QuorvixServer", GetParam())}));
  TForm1& f = Create();
  EXPECT_FALSE(f.CheckBox2->Checked());
  EXPECT_EQ(StoredText(kRunKey, "QuorvixServer"), GetParam());
}

// In order: another folder, the program path without quotes, the right text with a blank after it,
// and an empty text. Only an exact match with the quoted path would tick the box.
INSTANTIATE_TEST_SUITE_P(Entries, RunValueTest,
                         ::testing::Values("\"/elsewhere/QuorvixServer\"", vcl::ParamStr0(),
                                           QuotedProgramPath() + " ", ""));

TEST_F(StartupTest, AnExpandableDescriptionIsShownAsStoredAndWrittenBackAsText) {
  registry::TRegistry reg;
  reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
  // The second argument lets OpenKey create the key, which does not exist yet at this point.
  ASSERT_TRUE(reg.OpenKey(kAppKey, true));
  // Stores the text with the expandable type, so the type check after start-up can notice the
  // change to REG_SZ.
  reg.WriteExpandString("Description", "%TEMP% office");
  TForm1& f = Create();
  EXPECT_EQ(f.Edit1->Text(), "%TEMP% office");
  // Restoring puts the text into the edit box, whose change handler stores it at once as plain
  // text. The %TEMP% part stays as written, so nothing was expanded on the way.
  EXPECT_EQ(Stored(kAppKey, "Description")->Type, registry::REG_SZ);
  EXPECT_EQ(StoredText(kAppKey, "Description"), "%TEMP% office");
}

// The error ends start-up at the AutoStart value. Steps before it keep their results, namely the
// selected source and its probed resolutions; steps after it do not happen, so CheckBox2 stays
// unticked although its entry matches, and the window is not shown.
TEST_F(StartupTest, AutoStartStoredAsANumberStopsStartUpWithAnErrorBox) {
  AddSource("a", "Flatbed A4");
  // AutoStart is given as a raw hive line, because Sz would store it as text and reading it would
  // then succeed.
  WriteSettings(HiveText(
      {Sz("Scanner", "Flatbed A4"), Sz("Description", "Office"), "\"AutoStart\"=dword:00000001"},
      {Sz("QuorvixServer", QuotedProgramPath())}));
  TForm1& f = Create();
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].kind, vcl::TMessageBoxKind::Error);
  EXPECT_EQ(boxes.boxes()[0].caption, "QuorvixServer v1.0");
  EXPECT_EQ(boxes.boxes()[0].text, "Invalid data type for 'AutoStart'");
  EXPECT_EQ(f.WindowState(), vcl::TWindowState::wsMinimized);
  EXPECT_FALSE(scanserver::ServerRunning.load());
  EXPECT_FALSE(f.CheckBox1->Checked());
  EXPECT_FALSE(f.CheckBox2->Checked());
  EXPECT_EQ(scanserver::SelectedSource, 0);
  EXPECT_EQ(ProductNameCopy(), "Flatbed A4");
  EXPECT_FALSE(ResolutionsCopy().empty());
  // The window works on: the start button starts the server with the selected source.
  f.ToolButton3->Click();
  // The start succeeds only with a description, so "Office" had been restored before the error
  // came.
  EXPECT_TRUE(scanserver::ServerRunning.load());
}

// The scanner name is read before anything else that shows a result here: the library is not
// loaded, the panel is still blank instead of "Select a scanner!!", and the description is not
// restored.
TEST_F(StartupTest, AScannerStoredAsANumberStopsBeforeTwainIsLoaded) {
  AddSource("a", "Flatbed A4");
  WriteSettings(
      HiveText({"\"Scanner\"=dword:00000001", Sz("Description", "Office"), Sz("AutoStart", "1")}));
  TForm1& f = Create();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Invalid data type for 'Scanner'"});
  EXPECT_FALSE(f.Twain1->LibraryLoaded());
  EXPECT_EQ(scanserver::SelectedSource, -1);
  EXPECT_EQ(Panel(0), "");
  EXPECT_EQ(f.Edit1->Text(), "");
  EXPECT_EQ(f.WindowState(), vcl::TWindowState::wsMinimized);
  // Later handlers find valid state: the start button asks for a description.
  f.ToolButton3->Click();
  // The list still holds the box from start-up, so only its last entry belongs to the click.
  EXPECT_EQ(BoxTexts().back(), "Please enter the Server description!!");
}

// A missing source manager does not end start-up. The source list is simply empty, which brings
// the second box; the options are still restored, and without a selection the auto-start is passed
// over.
TEST_F(StartupTest, WithoutTheSourceManagerBothBoxesComeInOrder) {
  ::setenv("TWAIN_DSM_LIBRARY", (sources.Path() + "/missing.so").c_str(), 1);
  WriteSettings(
      HiveText({Sz("Scanner", "Flatbed A4"), Sz("Description", "Office"), Sz("AutoStart", "1")}));
  TForm1& f = Create();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"TWAIN is not installed!", "No TWAIN source!"}));
  EXPECT_EQ(Panel(0), "Select a scanner!!");
  EXPECT_FALSE(scanserver::ServerRunning.load());
  EXPECT_TRUE(f.CheckBox1->Checked());
  EXPECT_EQ(f.WindowState(), vcl::TWindowState::wsNormal);
}

// The counterpart to the test above: the manager loads but lists nothing, so the first box must
// not appear.
TEST_F(StartupTest, NoSourceInstalledShowsOnlyTheSecondBox) {
  Create();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"No TWAIN source!"});
}

TEST_F(StartupTest, StartUpClosesAJobLeftOpen) {
  // Opens the job before the form exists, as the state that start-up has to clear.
  ASSERT_FALSE(scanserver::OpenScanJob().Busy);
  Create();
  // Not busy means that start-up had freed the scanner. The call itself opens a new job.
  EXPECT_FALSE(scanserver::OpenScanJob().Busy);
}

TEST_F(StartupTest, SetCheckedSilentlyKeepsTheHandlerButDoesNotRunIt) {
  TForm1& f = Create();
  int runs = 0;
  // Replaces the form's own handler with a counter, so the changes below store nothing.
  f.CheckBox1->OnClick = [&](vcl::TObject*) { ++runs; };
  SetCheckedSilently(*f.CheckBox1, true);
  EXPECT_TRUE(f.CheckBox1->Checked());
  EXPECT_EQ(runs, 0);
  f.CheckBox1->SetChecked(false);
  // The ordinary SetChecked runs the counter once, which shows that the silent call put the
  // handler back and did not drop it.
  EXPECT_EQ(runs, 1);
}

// The saved source's probe fails: start-up stops there with the error box. The source stays
// selected with what the probe stored before its error; the auto-start and both option boxes
// are not restored, and the window stays in the notification area.
TEST_F(StartupTest, AProbeErrorStopsStartUpWithItsErrorBox) {
  // Built by hand instead of with AddSource, because the resolution range has to be changed before
  // the source is written.
  nlohmann::json d = testsupport::BasicSource("Flatbed A4");
  // A step of 0 makes the probe fail. The first standard resolution inside 50 to 1200 is 75, and
  // (75 - 50) / 0 is a division by zero.
  d["xResolution"] = {
      {"container", "range"}, {"itemType", "FIX32"}, {"min", 50}, {"max", 1200}, {"step", 0}};
  sources.WriteSource("a", d);
  WriteSettings(
      HiveText({Sz("Scanner", "Flatbed A4"), Sz("Description", "Office"), Sz("AutoStart", "1")},
               {Sz("QuorvixServer", QuotedProgramPath())}));
  TForm1& f = Create();
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].kind, vcl::TMessageBoxKind::Error);
  EXPECT_EQ(boxes.boxes()[0].caption, "QuorvixServer v1.0");
  EXPECT_EQ(boxes.boxes()[0].text, "Floating point division by zero");
  EXPECT_EQ(scanserver::SelectedSource, 0);
  EXPECT_EQ(Panel(0), "Flatbed A4");
  EXPECT_EQ(ProductNameCopy(), "Flatbed A4");
  // The error came while the resolutions were being worked out, so none is stored, while the
  // product name checked above was stored earlier.
  EXPECT_TRUE(ResolutionsCopy().empty());
  EXPECT_FALSE(f.Twain1->GetSource(0)->Loaded()) << "the source is closed";
  EXPECT_FALSE(scanserver::ServerRunning.load());
  EXPECT_TRUE(LogMessages().empty());
  EXPECT_FALSE(f.CheckBox1->Checked());
  EXPECT_FALSE(f.CheckBox2->Checked());
  EXPECT_EQ(f.WindowState(), vcl::TWindowState::wsMinimized);
  // The window works on: the start button starts the server with the selected source.
  f.ToolButton3->Click();
  EXPECT_TRUE(scanserver::ServerRunning.load());
}

}  // namespace
}  // namespace operator_test
