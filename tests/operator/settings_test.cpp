// The description box and the two option boxes store each change at once.
#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <mutex>

#include "platform/vcl/widgets/forms.h"
#include "station/core/scanjob.h"
#include "tests/operator/operator_fixture.h"

namespace operator_test {
namespace {

QLineEdit* EditBox(TForm1& f) { return static_cast<QLineEdit*>(f.Edit1->Widget()); }
QCheckBox* Box(const vcl::TCheckBox& b) { return static_cast<QCheckBox*>(b.Widget()); }

std::string DescriptionCopy() {
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  return scanserver::ServerDescription;
}

// A source is installed, so start-up shows no box of its own.
class SettingsTest : public OperatorTest {
 protected:
  void SetUp() override {
    OperatorTest::SetUp();
    AddSource("a", "Flatbed A4");
  }
};

TEST_F(SettingsTest, EachKeystrokeStoresTheWholeDescription) {
  TForm1& f = Create();
  for (const char* expected : {"a", "ab", "abc"}) {
    QTest::keyClick(EditBox(f), expected[std::string(expected).size() - 1]);
    EXPECT_EQ(StoredText(kAppKey, "Description"), expected);
    EXPECT_EQ(DescriptionCopy(), expected);
  }
  EXPECT_EQ(Stored(kAppKey, "Description")->Type, registry::REG_SZ);
}

TEST_F(SettingsTest, ClearingTheBoxStoresAnEmptyDescriptionThatStartsEmpty) {
  WriteSettings(HiveText({Sz("Description", "Office")}));
  TForm1& f = Create();
  ASSERT_EQ(f.Edit1->Text(), "Office");
  EditBox(f)->selectAll();
  QTest::keyClick(EditBox(f), Qt::Key_Delete);
  ASSERT_TRUE(Stored(kAppKey, "Description"));
  EXPECT_EQ(Stored(kAppKey, "Description")->Data, std::string(1, '\0'));
  EXPECT_EQ(DescriptionCopy(), "");
  CloseWindow();

  TForm1& again = Create();
  EXPECT_EQ(again.Edit1->Text(), "");
}

TEST_F(SettingsTest, TheAutoStartBoxStoresOneOrZeroAndNeverRemovesIt) {
  TForm1& f = Create();
  EXPECT_FALSE(Stored(kAppKey, "AutoStart"));
  Box(*f.CheckBox1)->click();
  EXPECT_EQ(StoredText(kAppKey, "AutoStart"), "1");
  Box(*f.CheckBox1)->click();
  EXPECT_EQ(StoredText(kAppKey, "AutoStart"), "0");
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(SettingsTest, TheStartupBoxWritesTheQuotedProgramPathAndUntickingRemovesIt) {
  TForm1& f = Create();
  Box(*f.CheckBox2)->click();
  EXPECT_EQ(StoredText(kRunKey, "QuorvixServer"), QuotedProgramPath());
  Box(*f.CheckBox2)->click();
  EXPECT_FALSE(Stored(kRunKey, "QuorvixServer"));

  // Removed behind the program's back: unticking again reports nothing.
  Box(*f.CheckBox2)->click();
  registry::TRegistry reg;
  reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kRunKey, false));
  ASSERT_TRUE(reg.DeleteValue("QuorvixServer"));
  Box(*f.CheckBox2)->click();
  EXPECT_FALSE(Stored(kRunKey, "QuorvixServer"));
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(SettingsTest, AnEntryForAMovedProgramShowsUntickedAndTickingWritesTheNewPath) {
  WriteSettings(HiveText({}, {Sz("QuorvixServer", "\"/opt/old/QuorvixServer\"")}));
  TForm1& f = Create();
  EXPECT_FALSE(f.CheckBox2->Checked());
  EXPECT_EQ(StoredText(kRunKey, "QuorvixServer"), "\"/opt/old/QuorvixServer\"");
  Box(*f.CheckBox2)->click();
  EXPECT_EQ(StoredText(kRunKey, "QuorvixServer"), QuotedProgramPath());
}

TEST_F(SettingsTest, WithoutWriteRightsNothingIsStoredAndNothingShown) {
  WriteSettings(HiveText({Sz("Description", "Office")}));
  const std::string before = hives.ReadHive("HKEY_LOCAL_MACHINE");
  ASSERT_EQ(::chmod(hives.HivePath("HKEY_LOCAL_MACHINE").c_str(), 0444), 0);
  TForm1& f = Create();
  // Every open asks for full access, so not even the stored description is read.
  EXPECT_EQ(f.Edit1->Text(), "");
  QTest::keyClicks(EditBox(f), "xy");
  Box(*f.CheckBox1)->click();
  Box(*f.CheckBox2)->click();
  EXPECT_EQ(DescriptionCopy(), "xy");  // the copy for the replies follows the box all the same
  EXPECT_TRUE(f.CheckBox1->Checked());
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), before);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(SettingsTest, AHiveMadeReadOnlyWhileRunningStopsStoringSilently) {
  TForm1& f = Create();
  QTest::keyClick(EditBox(f), 'a');
  ASSERT_EQ(::chmod(hives.Path().c_str(), 0555), 0);
  QTest::keyClick(EditBox(f), 'b');
  ::chmod(hives.Path().c_str(), 0755);
  EXPECT_EQ(DescriptionCopy(), "ab");
  EXPECT_EQ(StoredText(kAppKey, "Description"), "a");
  EXPECT_TRUE(BoxTexts().empty()) << "a key that does not open is skipped silently";
}

// The key opens but the value cannot be written: the write's error box comes, the stored
// description stays, and the copy that the replies use already holds the new text.
TEST_F(SettingsTest, ADescriptionThatCannotBeWrittenStillRefreshesTheCopy) {
  WriteSettings(HiveText({Sz("Description", "Office")}));
  TForm1& f = Create();
  ASSERT_EQ(DescriptionCopy(), "Office");
  SettingsRegistry->SetAccess(registry::KEY_READ);
  QTest::keyClick(EditBox(f), '2');
  EXPECT_EQ(f.Edit1->Text(), "Office2");
  EXPECT_EQ(DescriptionCopy(), "Office2");
  EXPECT_EQ(StoredText(kAppKey, "Description"), "Office");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].kind, vcl::TMessageBoxKind::Error);
  EXPECT_EQ(boxes.boxes()[0].text, "Failed to set data for 'Description'");
}

}  // namespace
}  // namespace operator_test
