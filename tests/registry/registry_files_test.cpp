// The hive files: where they live, read-only hives, hives that cannot be read, and processes
// that write at the same time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/vcl/core/sysutils.h"
#include "tests/support/registry_hives.h"

namespace registry {
namespace {

using testsupport::ScopedHivesDir;
namespace fs = std::filesystem;

constexpr const char* kAppKey = testsupport::kProgramKey;
constexpr const char* kSettings = testsupport::kProgramSettings;
using testsupport::FileNamesIn;

// An empty string and nullptr are different inputs: the first sets the variable to nothing, the
// second removes it. The expected folder is the same as if the empty variable were not there.
struct EnvCase {
  const char* label;
  const char* hivesDir;  // nullptr: unset
  const char* dataHome;
  const char* home;
  const char* expected;
};

// Saves the three variables before each case and restores them afterwards, since later tests in
// the same process would otherwise look for their hives in a folder such as /srv/hives.
class HivesDirectoryTest : public ::testing::TestWithParam<EnvCase> {
 protected:
  void SetUp() override {
    for (const char* n : {"REGISTRY_HIVES_DIR", "XDG_DATA_HOME", "HOME"})
      if (const char* v = std::getenv(n)) saved_.emplace_back(n, v);
  }
  void TearDown() override {
    // All three are removed first, so that a variable that was not set before the test does not
    // keep the value the case gave it.
    for (const char* n : {"REGISTRY_HIVES_DIR", "XDG_DATA_HOME", "HOME"}) ::unsetenv(n);
    for (const auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
  }
  static void Set(const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Holds copies, because the pointers from getenv may no longer be valid once the variables are
  // changed.
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_P(HivesDirectoryTest, FollowsTheEnvironment) {
  const EnvCase& c = GetParam();
  Set("REGISTRY_HIVES_DIR", c.hivesDir);
  Set("XDG_DATA_HOME", c.dataHome);
  Set("HOME", c.home);
  EXPECT_EQ(HivesDirectory(), c.expected);
}

// The variables are tried in the order of the struct. The first one is taken as the folder itself,
// while the other two are bases to which a fixed subfolder is added.
INSTANTIATE_TEST_SUITE_P(
    Variables, HivesDirectoryTest,
    ::testing::Values(
        EnvCase{"explicit", "/srv/hives", "/d", "/h", "/srv/hives"},
        EnvCase{"empty_explicit", "", "/d", "/h", "/d/QuorvixServer/registry"},
        EnvCase{"data_home", nullptr, "/d", "/h", "/d/QuorvixServer/registry"},
        EnvCase{"home", nullptr, nullptr, "/h", "/h/.local/share/QuorvixServer/registry"},
        EnvCase{"empty_data_home", nullptr, "", "/h", "/h/.local/share/QuorvixServer/registry"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HiveFolder, IsMadeOnTheFirstWrite) {
  ScopedHivesDir hives;
  std::string nested = hives.Path() + "/a/b";
  ::setenv("REGISTRY_HIVES_DIR", nested.c_str(), 1);
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey(kAppKey, false));
  EXPECT_FALSE(fs::exists(nested));  // reading makes nothing
  ASSERT_TRUE(reg.OpenKey(kAppKey, true));
  reg.WriteString("Scanner", "X");
  EXPECT_EQ(FileNamesIn(nested),
            (std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg", "HKEY_LOCAL_MACHINE.reg.lock"}));
}

TEST(HiveFolder, ARewriteKeepsTheFileModeAndLeavesNoTemporaryFile) {
  ScopedHivesDir hives;
  hives.WriteHive("HKEY_LOCAL_MACHINE", kSettings);
  ::chmod(hives.HivePath("HKEY_LOCAL_MACHINE").c_str(), 0640);
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kAppKey, false));
  reg.WriteString("AutoStart", "1");
  struct stat st {};
  ASSERT_EQ(::stat(hives.HivePath("HKEY_LOCAL_MACHINE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(FileNamesIn(hives.Path()),
            (std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg", "HKEY_LOCAL_MACHINE.reg.lock"}));
}

// Read-only hives: the checks hold for a superuser too, since the mode bits decide.
class ReadOnlyHive : public ::testing::Test {
 protected:
  // The hive has to be written before a test takes the write permission away.
  void SetUp() override { hives.WriteHive("HKEY_LOCAL_MACHINE", kSettings); }
  // Expects that full access is refused for an existing key, with and without creation, and for a
  // new one, while KEY_READ still opens and reads. A failed ASSERT in here leaves this function
  // only, so callers should not put steps after it that rely on it.
  void ExpectFullAccessRefusedButReadsWork() {
    TRegistry full;
    full.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(full.OpenKey(kAppKey, false));
    EXPECT_FALSE(full.OpenKey(kAppKey, true));
    EXPECT_FALSE(full.OpenKey("\\New", true));
    TRegistry reader(KEY_READ);
    reader.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reader.OpenKey(kAppKey, false));
    EXPECT_EQ(reader.ReadString("Scanner"), "Flatbed A4");
    EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), kSettings);
  }
  ScopedHivesDir hives;
};

TEST_F(ReadOnlyHive, AReadOnlyFileCannotBeOpenedWithFullAccess) {
  ASSERT_EQ(::chmod(hives.HivePath("HKEY_LOCAL_MACHINE").c_str(), 0444), 0);
  ExpectFullAccessRefusedButReadsWork();
}

// The hive file itself stays writable here. The folder's mode matters because saving also puts a
// lock file and a temporary file into it.
TEST_F(ReadOnlyHive, AReadOnlyFolderCannotBeOpenedWithFullAccess) {
  ASSERT_EQ(::chmod(hives.Path().c_str(), 0555), 0);
  ExpectFullAccessRefusedButReadsWork();
}

TEST_F(ReadOnlyHive, AMissingFileInAReadOnlyFolderCannotBeCreated) {
  ASSERT_EQ(::chmod(hives.Path().c_str(), 0555), 0);
  TRegistry reg;  // HKEY_CURRENT_USER has no file yet
  EXPECT_FALSE(reg.OpenKey("\\Software", true));
  EXPECT_FALSE(fs::exists(hives.HivePath("HKEY_CURRENT_USER")));
}

// Opening the key does not settle the right to write; the mode counts again at each change.
// WriteString reports the refusal by raising, DeleteValue by returning false.
TEST_F(ReadOnlyHive, AFileMadeReadOnlyAfterOpeningRefusesTheWrite) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kAppKey, false));
  ASSERT_EQ(::chmod(hives.HivePath("HKEY_LOCAL_MACHINE").c_str(), 0444), 0);
  EXPECT_THROW(reg.WriteString("Scanner", "Other"), vcl::ERegistryException);
  EXPECT_FALSE(reg.DeleteValue("Scanner"));
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), kSettings);
}

struct BrokenHive {
  const char* label;
  std::string text;
};

class BrokenHiveTest : public ::testing::TestWithParam<BrokenHive> {};

TEST_P(BrokenHiveTest, IsNeverOverwrittenAndItsKeysDoNotOpen) {
  ScopedHivesDir hives;
  hives.WriteHive("HKEY_LOCAL_MACHINE", GetParam().text);
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey(kAppKey, false));
  EXPECT_FALSE(reg.OpenKey(kAppKey, true));
  // Even an unrelated new key is refused, because creating it would mean saving a hive whose
  // present content could not be read.
  EXPECT_FALSE(reg.OpenKey("\\Elsewhere", true));
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), GetParam().text);
}

// The first 80 characters end in "Scanner"="Fla and the first 30 in [HKEY_LOCAL_MACHIN. The
// garbage needs its length of 7, or it would stop at the NUL, and its literal is split because the
// E after \x7f would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, BrokenHiveTest,
    ::testing::Values(BrokenHive{"torn_in_a_string", std::string(kSettings).substr(0, 80)},
                      BrokenHive{"torn_in_a_key_line", std::string(kSettings).substr(0, 30)},
                      BrokenHive{"binary_garbage", std::string("\x7f"
                                                               "ELF\0\1\2",
                                                               7)},
                      BrokenHive{"another_format", "Windows Registry Editor Version 5.00\r\n"},
                      BrokenHive{"other_root", "REGEDIT4\r\n[HKEY_USERS\\S]\r\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BrokenHiveAfterOpening, ReadsFailWithTheValueNameAndWritesChangeNothing) {
  ScopedHivesDir hives;
  hives.WriteHive("HKEY_LOCAL_MACHINE", kSettings);
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kAppKey, false));
  const std::string torn = std::string(kSettings).substr(0, 80);
  // The file is replaced while the key is open. The failing read below shows that values come from
  // the file at the time of the call, not from a copy kept since OpenKey.
  hives.WriteHive("HKEY_LOCAL_MACHINE", torn);
  try {
    reg.ReadString("Scanner");
    // Without this line the test would pass when nothing is raised.
    ADD_FAILURE() << "no error";
  } catch (const vcl::ERegistryException& e) {
    EXPECT_EQ(e.Message, "Failed to get data for 'Scanner'");
  }
  EXPECT_THROW(reg.WriteString("Scanner", "x"), vcl::ERegistryException);
  EXPECT_FALSE(reg.DeleteValue("Scanner"));
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), torn);
}

TEST(HiveUnreadable, AHiveThatCannotBeReadOpensNoKeyAndIsLeftAlone) {
  ScopedHivesDir hives;
  // A folder where the file should be cannot be read, also by a superuser.
  fs::create_directory(hives.HivePath("HKEY_LOCAL_MACHINE"));
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey(kAppKey, false));
  EXPECT_FALSE(reg.OpenKey(kAppKey, true));
  EXPECT_TRUE(fs::is_directory(hives.HivePath("HKEY_LOCAL_MACHINE")));
  // Nothing may be left inside the folder either, such as a temporary file.
  EXPECT_TRUE(fs::is_empty(hives.HivePath("HKEY_LOCAL_MACHINE")));
}

// Several processes write distinct values into one key at the same time; each change is made
// on the file as it is at that moment, so none is lost.
TEST(HiveConcurrency, ProcessesWritingAtOnceLoseNoValue) {
  ScopedHivesDir hives;
  constexpr int kProcesses = 4;
  constexpr int kWrites = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status, since a gtest failure recorded in its memory
    // would not reach the parent. It ends with _exit so that it neither goes on with the parent's
    // tests nor runs the destructor of hives while others still use the folder.
    if (pid == 0) {
      ::alarm(120);  // a child can never outlive a hung test
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        try {
          TRegistry reg;  // a fresh object each time, as separate programs would
          reg.SetRootKey(HKEY_LOCAL_MACHINE);
          if (!reg.OpenKey(kAppKey, true)) {
            ++failures;
            continue;
          }
          reg.WriteString("v" + std::to_string(p) + "_" + std::to_string(i), std::to_string(i));
          // Deletes the value just written for i = 7, 15, 23, 31 and 39, so that deletions compete
          // with the writes as well.
          if (i % 8 == 7) reg.DeleteValue("v" + std::to_string(p) + "_" + std::to_string(i));
        } catch (...) {
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (pid_t pid : children) {
    int status = 0;
    // With WNOHANG the call returns 0 while the child is running, which lets the loop watch the
    // deadline instead of blocking on a hung child.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // The status now says that a signal ended the child, so the check below fails for it.
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
  }

  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kAppKey, false));
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kWrites; ++i) {
      std::string name = "v" + std::to_string(p) + "_" + std::to_string(i);
      if (i % 8 == 7)
        EXPECT_FALSE(reg.ValueExists(name)) << name;
      else
        EXPECT_EQ(reg.ReadString(name), std::to_string(i)) << name;
    }
  }
  // Each process leaves 40 - 5 = 35 values, 140 in all; the count also catches values that nobody
  // should have written.
  EXPECT_EQ(reg.GetValueNames().size(), static_cast<std::size_t>(kProcesses * (kWrites - 5)));
}

}  // namespace
}  // namespace registry
