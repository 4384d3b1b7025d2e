// The settings folder as an operator finds it: files of the operator's own beside the hives,
// saves killed half-way, large hives, and hives the program cannot use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/registry/registry.h"
#include "platform/vcl/core/file_io.h"
#include "platform/vcl/core/sysutils.h"
#include "tests/support/ci_skip.h"
#include "tests/support/registry_hives.h"

namespace registry {
namespace {

using testsupport::ScopedHivesDir;
namespace fs = std::filesystem;

constexpr const char* kAppKey = testsupport::kProgramKey;
constexpr const char* kRunKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kSettings = testsupport::kProgramSettings;
using testsupport::FileNamesIn;

// What the program does with the settings in one run: start-up reads them, the operator's
// changes are saved, and the close releases the registry object.
void StartSaveAndClose() {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  if (reg.OpenKey(kAppKey, false)) {
    reg.ReadString("Scanner");
    reg.ReadString("Description");
    reg.CloseKey();
  }
  ASSERT_TRUE(reg.OpenKey(kAppKey, true));
  reg.WriteString("Description", "Front office");
  reg.WriteString("AutoStart", "1");
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKey(kRunKey, true));
  reg.WriteString("QuorvixServer", "\"/opt/q/QuorvixServer\"");
  reg.DeleteValue("QuorvixServer");
}

TEST(SettingsFolder, TheOperatorsFilesSurviveAStartASaveAndAClose) {
  ScopedHivesDir hives;
  hives.WriteHive("HKEY_LOCAL_MACHINE", kSettings);
  const std::string dir = hives.Path() + "/";
  // Names that only look like a save's temporary file, beside the operator's usual ones.
  const std::vector<std::string> mine = {
      "HKEY_LOCAL_MACHINE.reg.backup",
      "HKEY_LOCAL_MACHINE.reg.before",
      "HKEY_LOCAL_MACHINE.reg.2024.backup",
      "HKEY_LOCAL_MACHINE.reg.Ab12Cd",
      "HKEY_LOCAL_MACHINE.reg.123.orig12",
      "HKEY_LOCAL_MACHINE.reg.orig",
      "HKEY_LOCAL_MACHINE.reg.bak1",
      "HKEY_LOCAL_MACHINE.reg~",
      "notes.txt",
      "HKEY_LOCAL_MACHINE.reg.quorvix-save.0123456789ab",   // not hidden
      ".HKEY_LOCAL_MACHINE.reg.quorvix-save.0123456789AB",  // not the digits a save writes
      ".HKEY_LOCAL_MACHINE.reg.quorvix-save.0123456789a",
      ".HKEY_LOCAL_MACHINE.reg.quorvix-save.0123456789abc",
      ".HKEY_LOCAL_MACHINE.reg.quorvix-save.0123456789ab.keep",
      ".HKEY_CURRENT_USER.reg.quorvix-save.0123456789ab",  // another hive's
  };
  for (const std::string& n : mine) testsupport::WriteFileBytes(dir + n, "operator's " + n);

  StartSaveAndClose();
  StartSaveAndClose();

  for (const std::string& n : mine)
    EXPECT_EQ(testsupport::ReadFileBytes(dir + n), "operator's " + n) << n;
  std::vector<std::string> expected = mine;
  expected.push_back("HKEY_LOCAL_MACHINE.reg");
  expected.push_back("HKEY_LOCAL_MACHINE.reg.lock");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FileNamesIn(hives.Path()), expected);
}

// A save's temporary file, left by a writer that is still at work or was killed.
class KilledSave : public ::testing::Test {
 protected:
  // Another process starts a save of the hive and stops before the rename, holding its file.
  void StartWriter() {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    writer_ = ::fork();
    ASSERT_GE(writer_, 0);
    if (writer_ == 0) {
      ::alarm(60);  // never outlives a hung test
      try {
        vcl::TAtomicFile half(hives_.HivePath("HKEY_LOCAL_MACHINE"),
                              vcl::TAtomicFile::Sync::Durable);
        half.Write("REGEDIT4\r\n[HKEY_LOC");
        if (::write(ready[1], "y", 1) != 1) ::_exit(1);
        ::pause();
      } catch (...) {
      }
      ::_exit(1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  void KillWriter() {
    ::kill(writer_, SIGKILL);
    int status = 0;
    ::waitpid(writer_, &status, 0);
    writer_ = -1;
  }
  void TearDown() override {
    if (writer_ > 0) KillWriter();
  }
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> found;
    for (const std::string& n : FileNamesIn(hives_.Path()))
      if (vcl::IsAtomicTemporaryName(n, "HKEY_LOCAL_MACHINE.reg")) found.push_back(n);
    return found;
  }
  void Save(const char* value) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kAppKey, true));
    reg.WriteString("AutoStart", value);
  }
  ScopedHivesDir hives_;
  pid_t writer_ = -1;
};

TEST_F(KilledSave, ItsFileStaysWhileItsWriterLivesAndGoesAtTheNextSaveAfter) {
  hives_.WriteHive("HKEY_LOCAL_MACHINE", kSettings);
  StartWriter();
  const std::vector<std::string> left = Temporaries();
  ASSERT_EQ(left.size(), 1u);
  const std::string dir = hives_.Path() + "/";
  // Of the save's form, but a FIFO and a link: never a writer's file, so never removed.
  const std::string fifo = ".HKEY_LOCAL_MACHINE.reg.quorvix-save.aaaaaaaaaaaa";
  const std::string link = ".HKEY_LOCAL_MACHINE.reg.quorvix-save.bbbbbbbbbbbb";
  ASSERT_EQ(::mkfifo((dir + fifo).c_str(), 0600), 0);
  testsupport::WriteFileBytes(dir + "target", "kept");
  ASSERT_EQ(::symlink((dir + "target").c_str(), (dir + link).c_str()), 0);

  Save("1");
  EXPECT_TRUE(fs::exists(dir + left[0])) << "a live writer's file";

  KillWriter();
  Save("0");
  EXPECT_FALSE(fs::exists(dir + left[0])) << "a killed writer's file";
  EXPECT_TRUE(fs::is_fifo(dir + fifo));
  EXPECT_TRUE(fs::is_symlink(dir + link));
  EXPECT_EQ(testsupport::ReadFileBytes(dir + "target"), "kept");
  EXPECT_NE(hives_.ReadHive("HKEY_LOCAL_MACHINE").find("\"AutoStart\"=\"0\""), std::string::npos);
}

// The calls of one save, as the system saw them: the new file's data reach the disk before it
// is renamed over the hive, and the folder is synced after the rename.
constexpr const char* kSaveChildEnv = "QUORVIX_SAVE_CHILD_DIR";

TEST(HiveSaveChild, DISABLED_SavesOneValue) {
  const char* dir = std::getenv(kSaveChildEnv);
  ASSERT_NE(dir, nullptr);
  ::setenv("REGISTRY_HIVES_DIR", dir, 1);
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kAppKey, true));
  reg.WriteString("Description", "Synced");
}

TEST(HiveSave, TheDataReachTheDiskBeforeTheRenameAndTheFolderAfterIt) {
  if (::system("strace -V >/dev/null 2>&1") != 0) QUORVIX_SKIP_UNLESS_CI("strace is not installed");
  ScopedHivesDir hives;
  hives.WriteHive("HKEY_LOCAL_MACHINE", kSettings);
  const std::string trace =
      hives.Path() + "/../" + fs::path(hives.Path()).filename().string() + ".trace";
  const std::string command =
      // LeakSanitizer cannot run under a tracer.
      "ASAN_OPTIONS=detect_leaks=0 " + std::string(kSaveChildEnv) + "=" + hives.Path() +
      " strace -f -qq -y -o " + trace +
      " -e trace=fsync,fdatasync,sync_file_range,rename,renameat,renameat2,syncfs,sync /proc/" +
      std::to_string(::getpid()) +
      "/exe --gtest_also_run_disabled_tests --gtest_filter=HiveSaveChild.DISABLED_SavesOneValue"
      " >/dev/null 2>&1";
  const int status = ::system(command.c_str());
  std::ifstream in(trace);
  std::stringstream lines;
  lines << in.rdbuf();
  fs::remove(trace);
  if (status != 0 && lines.str().find("PTRACE") != std::string::npos)
    QUORVIX_SKIP_UNLESS_CI("strace cannot trace here: " << lines.str());
  ASSERT_EQ(status, 0) << lines.str();
  ASSERT_NE(hives.ReadHive("HKEY_LOCAL_MACHINE").find("Synced"), std::string::npos);

  const std::string hive = hives.HivePath("HKEY_LOCAL_MACHINE");
  const std::string temp = hives.Path() + "/.HKEY_LOCAL_MACHINE.reg.quorvix-save.";
  int fileSynced = -1, renamed = -1, folderSynced = -1, n = 0;
  std::string line;
  while (std::getline(lines, line)) {
    ++n;
    const bool ok = line.find(") = 0") != std::string::npos;
    if (!ok) continue;
    const bool sync =
        line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos;
    if (sync && line.find("<" + temp) != std::string::npos && renamed < 0) fileSynced = n;
    if (line.find("rename") != std::string::npos && line.find("\"" + temp) != std::string::npos &&
        line.find("\"" + hive + "\"") != std::string::npos)
      renamed = n;
    if (sync && line.find("<" + hives.Path() + ">") != std::string::npos && renamed > 0)
      folderSynced = n;
  }
  EXPECT_GT(fileSynced, 0) << "the new file is never synced before the rename\n" << lines.str();
  EXPECT_GT(renamed, fileSynced) << lines.str();
  EXPECT_GT(folderSynced, renamed) << "the folder is never synced after the rename\n"
                                   << lines.str();
}

TEST(LargeHive, AHundredThousandValuesLoadAndEnumerateInTheOrderTheyWereMade) {
  ScopedHivesDir hives;
  constexpr int kValues = 100000;
  std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick\\QuorvixServer]\r\n";
  std::vector<std::string> names;
  for (int i = 0; i < kValues; ++i) {
    names.push_back("v" + std::to_string((i * 7919) % kValues));  // not in sorted order
    text += "\"" + names.back() + "\"=\"" + std::to_string(i) + "\"\r\n";
  }
  hives.WriteHive("HKEY_LOCAL_MACHINE", text);

  const auto start = std::chrono::steady_clock::now();
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kAppKey, false));
  EXPECT_EQ(reg.GetValueNames(), names);
  EXPECT_EQ(reg.ReadString("V" + std::to_string((99999 * 7919) % kValues)), "99999");
  reg.WriteString(names[5], "changed");
  reg.WriteString("Added", "last");
  // A bound that only a lookup slower than linear misses; the figure is the benchmark's.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  std::vector<std::string> after = names;
  after.push_back("Added");
  EXPECT_EQ(reg.GetValueNames(), after);
  const std::string saved = hives.ReadHive("HKEY_LOCAL_MACHINE");
  EXPECT_LT(saved.find("\"" + names[4] + "\"="), saved.find("\"" + names[5] + "\"=\"changed\""));
  EXPECT_LT(saved.find("\"" + names[5] + "\"="), saved.find("\"" + names[6] + "\"="));
  EXPECT_LT(saved.find("\"" + names.back() + "\"="), saved.find("\"Added\"=\"last\""));
}

// Another program rewrites the hive in place right after a reading, with the same size and
// inode: the next reading is of the new text, not the one kept.
TEST(HiveReading, AWriteInPlaceRightAfterAReadingIsSeen) {
  ScopedHivesDir hives;
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  for (int round = 0; round < 20; ++round) {
    for (const char* scanner : {"Flatbed AA", "Flatbed BB"}) {
      hives.WriteHive("HKEY_LOCAL_MACHINE",
                      std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick\\"
                                  "QuorvixServer]\r\n\"Scanner\"=\"") +
                          scanner + "\"\r\n");
      ASSERT_TRUE(reg.OpenKey(kAppKey, false));
      ASSERT_EQ(reg.ReadString("Scanner"), scanner) << "round " << round;
    }
  }
}

// What the registry says on standard error when a key does not open for a reason the operator
// can mend.
std::string OpenKeysAndCaptureReport(bool canCreate) {
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.OpenKey(kAppKey, canCreate));
  }
  return ::testing::internal::GetCapturedStderr();
}

struct Damaged {
  const char* label;
  std::string text;
  const char* reason;  // what follows the file's name in the report
};

class DamagedHive : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedHive, IsReportedOnceWithItsLineAndNeverOverwritten) {
  ScopedHivesDir hives;
  hives.WriteHive("HKEY_LOCAL_MACHINE", GetParam().text);
  const std::string report = OpenKeysAndCaptureReport(true);
  const std::string expected = "Settings file \"" + hives.HivePath("HKEY_LOCAL_MACHINE") +
                               "\" cannot be read: " + GetParam().reason +
                               ". Its settings are not used, and it is not written.\n";
  EXPECT_EQ(report, expected);

  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey(kRunKey, true));
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DamagedHive,
    ::testing::Values(
        Damaged{"cut_in_a_string", std::string(kSettings).substr(0, 80),
                "line 4: a quoted string without its closing quote"},
        Damaged{"random_bytes", std::string("\x9c\x01\xff\x7f\n\x00\x12", 7),
                "line 1: not a REGEDIT4 text"},
        Damaged{"wrong_header",
                "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE]\r\n",
                "line 1: not a REGEDIT4 text"},
        Damaged{"key_line_unclosed",
                "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick\\QuorvixServer]\r\n"
                "\"A\"=\"1\"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other\r\n\"B\"=\"2\"\r\n",
                "line 5: a key line without its closing bracket"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UnusableHive, AFolderInTheFilesPlaceIsReportedWithItsReason) {
  ScopedHivesDir hives;
  fs::create_directory(hives.HivePath("HKEY_LOCAL_MACHINE"));
  EXPECT_EQ(OpenKeysAndCaptureReport(false),
            "Settings file \"" + hives.HivePath("HKEY_LOCAL_MACHINE") +
                "\" cannot be read: Not a regular file. Its settings are not used, and it is not "
                "written.\n");
}

struct ReadOnly {
  const char* label;
  bool folder;  // else the file
  const char* reason;
};

class ReadOnlyHiveReport : public ::testing::TestWithParam<ReadOnly> {};

TEST_P(ReadOnlyHiveReport, SaysOnceWhyTheSettingsAreNotUsed) {
  ScopedHivesDir hives;
  hives.WriteHive("HKEY_LOCAL_MACHINE", kSettings);
  const std::string entry = GetParam().folder ? hives.Path() : hives.HivePath("HKEY_LOCAL_MACHINE");
  ASSERT_EQ(::chmod(entry.c_str(), GetParam().folder ? 0555 : 0444), 0);
  std::string reason = GetParam().reason;
  if (GetParam().folder) reason = "the folder " + hives.Path() + reason;
  EXPECT_EQ(OpenKeysAndCaptureReport(false),
            "Settings file \"" + hives.HivePath("HKEY_LOCAL_MACHINE") + "\" cannot be written: " +
                reason + ". Its settings are neither read nor stored.\n");
  ::chmod(entry.c_str(), GetParam().folder ? 0755 : 0644);
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), kSettings);
}

INSTANTIATE_TEST_SUITE_P(Entries, ReadOnlyHiveReport,
                         ::testing::Values(ReadOnly{"file", false, "the file is read-only"},
                                           ReadOnly{"folder", true, " is read-only"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace registry
