// Close: a running server is stopped and given time, the image file goes, the service
// thread is asked to end.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/vcl/widgets/forms.h"
#include "station/core/scanjob.h"
#include "tests/operator/operator_fixture.h"

namespace operator_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CloseTest : public OperatorTest {
 protected:
  void SetUp() override {
    OperatorTest::SetUp();
    AddSource("a", "Flatbed A4");
  }
  // An image file of an earlier scan, named by the job state.
  std::string LeaveImageFile() {
    // The file lies in the test's private source folder, so its removal touches nothing outside
    // the test.
    const std::string path = sources.Path() + "/sctmp.jpg";
    testsupport::WriteFileBytes(path, "\xff\xd8jpeg");
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::ImageFilePath = path;
    return path;
  }
  // The measured time covers FormClose, where the pause happens, and the destruction of the form
  // after it.
  std::chrono::milliseconds TimedClose() {
    auto start = std::chrono::steady_clock::now();
    CloseWindow();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }
};

TEST_F(CloseTest, ARunningServerIsStoppedAndGivenTimeBeforeTheFileGoes) {
  // A stored source, a description and AutoStart together make Create start the server, so the
  // test needs no click to reach the running state.
  WriteSettings(
      HiveText({Sz("Scanner", "Flatbed A4"), Sz("Description", "Office"), Sz("AutoStart", "1")}));
  TForm1& f = Create();
  ASSERT_TRUE(scanserver::ServerRunning.load());
  f.Edit1->SetText("");  // a stop needs no description
  const std::string image = LeaveImageFile();
  std::vector<std::string> log;
  // The sink is set after Create, so lines from the start-up are not collected and the stop must
  // be the only one. It refers to a local vector and is therefore taken out before the test ends.
  scanserver::SetLogSink([&](const std::string& line) { log.push_back(line); });
  // The limit is 100 ms under the 3 s pause, to leave room for timer tolerance.
  EXPECT_GE(TimedClose(), 2900ms) << "the listeners get 3 s to close";
  scanserver::SetLogSink(nullptr);
  EXPECT_FALSE(scanserver::ServerRunning.load());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(" Server stopped"), std::string::npos) << log[0];
  EXPECT_FALSE(fs::exists(image));
  EXPECT_EQ(SettingsRegistry, nullptr);
  EXPECT_EQ(NetThread, nullptr);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(CloseTest, AStoppedServerClosesWithoutAPauseAndTheOldImageGoes) {
  Create();
  const std::string image = LeaveImageFile();
  // Its bytes, kept since a transfer as STARTTRANS keeps them, go with the file.
  const std::weak_ptr<const vcl::TSharedFileBytes> kept = scanserver::ReadImageBytes(image);
  ASSERT_FALSE(kept.expired());
  EXPECT_LT(TimedClose(), 2500ms);
  EXPECT_FALSE(fs::exists(image));
  EXPECT_TRUE(kept.expired());
  EXPECT_EQ(SettingsRegistry, nullptr);
  EXPECT_EQ(NetThread, nullptr);
}

TEST_F(CloseTest, AMissingImageFileOrNoneAtAllIsNoError) {
  Create();
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    // First case: the job state names a file that does not exist.
    scanserver::ImageFilePath = sources.Path() + "/never-written.jpg";
  }
  CloseWindow();
  Create();
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    // Second case: the path is empty, as when nothing was scanned. Create runs again after a
    // close, so a second window in the same process has to work too.
    scanserver::ImageFilePath.clear();
  }
  CloseWindow();
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(CloseTest, SettingsAreNotTouchedAfterClose) {
  TForm1& f = Create();
  vcl::TCloseAction action = vcl::TCloseAction::caHide;
  // FormClose is called directly because CloseWindow would also destroy the form, and the controls
  // are still needed below.
  f.FormClose(&f, action);
  // The controls outlive the close by a moment: a late change stores nothing and breaks nothing.
  f.Edit1->SetText("late");
  f.CheckBox1->SetChecked(true);
  // No settings were written before, so an empty hive shows that neither the close nor the late
  // changes stored anything.
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), "");
  EXPECT_EQ(action, vcl::TCloseAction::caHide);
}

}  // namespace
}  // namespace operator_test
