// TRegistry over hive files in a private folder.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include "platform/vcl/core/sysutils.h"
#include "tests/support/registry_hives.h"

namespace registry {
namespace {

using namespace std::string_literals;
using testsupport::ScopedHivesDir;

// Exercises TRegistry through its public calls: choosing a root, opening keys, and reading,
// writing and deleting values. Most tests share a fixture whose AppKey() selects the machine root
// and opens the program's key, after which they go on using the same object. Results are checked
// through that object, through a second one on the same key, or in the hive file itself. Failures
// differ by call: OpenKey and DeleteValue return false, while typed reads and writes raise an
// exception whose message is compared word for word.
constexpr const char* kAppKey = "\\SOFTWARE\\Brennick\\QuorvixServer";

// Runs the call and returns the message of the registry exception it raises. Other exceptions pass
// through and fail the test, and the text for no exception equals none of the expected messages.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const vcl::ERegistryException& e) {
    return e.Message;
  }
  return "(no error)";
}

class RegistryTest : public ::testing::Test {
 protected:
  // An object as the program uses it: HKLM, the program's key opened with creation.
  TRegistry& AppKey() {
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // An ASSERT cannot be used here because it returns without a value, so a failed open is
    // recorded and the test goes on.
    EXPECT_TRUE(reg.OpenKey(kAppKey, true));
    return reg;
  }
  // Declared before reg, so the private folder is in place before the object is built and outlives
  // it.
  ScopedHivesDir hives;
  TRegistry reg;
};

TEST_F(RegistryTest, StartsAtTheCurrentUserWithFullAccessAndNoKey) {
  EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
  EXPECT_EQ(reg.Access(), KEY_ALL_ACCESS);
  // Pins the number itself, since the line above would still hold if the constant were changed.
  EXPECT_EQ(reg.Access(), 0xF003Fu);
  EXPECT_FALSE(reg.HasCurrentKey());
  // With no key open, a read gives an empty string as for a missing value, while a write raises
  // and a delete returns false.
  EXPECT_EQ(reg.ReadString("x"), "");
  EXPECT_EQ(ErrorOf([&] { reg.WriteString("x", "y"); }), "Failed to set data for 'x'");
  EXPECT_FALSE(reg.DeleteValue("x"));
}

TEST_F(RegistryTest, ChangingTheRootClosesTheKeyButTheSameRootKeepsIt) {
  AppKey();
  // Setting the root it already has must not drop the open key.
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(reg.HasCurrentKey());
  reg.SetRootKey(HKEY_CURRENT_USER);
  EXPECT_FALSE(reg.HasCurrentKey());
}

TEST_F(RegistryTest, OpenWithoutCreationFindsOnlyExistingKeys) {
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey(kAppKey, false));
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), "");  // a failed open writes nothing
  ASSERT_TRUE(reg.OpenKey(kAppKey, true));
  EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\Brennick\\QuorvixServer");
  reg.CloseKey();
  // Opens an intermediate key in another case, without creation.
  EXPECT_TRUE(reg.OpenKey("\\software\\BRENNICK", false));  // the missing parents were made
  EXPECT_TRUE(reg.OpenKey(kAppKey, false));
}

TEST_F(RegistryTest, PathsAreRelativeToTheCurrentKeyUnlessTheyStartWithABackslash) {
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE", true));
  // No leading backslash, so the name is added to the current path: SOFTWARE becomes
  // SOFTWARE\Brennick. CurrentPath itself gives no leading backslash.
  ASSERT_TRUE(reg.OpenKey("Brennick", true));
  EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\Brennick");
  ASSERT_TRUE(reg.OpenKey("\\Other", true));
  EXPECT_EQ(reg.CurrentPath(), "Other");
  // A failed open leaves the current key as it was.
  EXPECT_FALSE(reg.OpenKey("\\Missing", false));
  EXPECT_EQ(reg.CurrentPath(), "Other");
  // Creation was asked for, but a line break is not allowed in a name, so the open fails and the
  // current key stays.
  EXPECT_FALSE(reg.OpenKey("\\Bad\nName", true));
  EXPECT_EQ(reg.CurrentPath(), "Other");
}

TEST_F(RegistryTest, AnUnknownRootOpensNothing) {
  // Selecting the root reports nothing; the failure shows at OpenKey, even with creation.
  reg.SetRootKey(0x12345678u);
  EXPECT_FALSE(reg.OpenKey("\\SOFTWARE", true));
}

// The flag decides how the expected text is used: as the string returned, or as the message of the
// exception.
struct ReadCase {
  const char* label;
  std::uint32_t type;
  std::string data;
  std::string expected;  // text, or the error message
  bool raises;
};

class ReadStringTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadStringTest, GivesTheTextOrTheError) {
  ScopedHivesDir hives;
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kAppKey, true));
  const ReadCase& c = GetParam();
  // Stores the type and the raw bytes as given, which makes it possible to set up strings without
  // a terminator. The value is then read under another case, and the messages show the caller's
  // spelling, not the stored one.
  reg.WriteValue("AutoStart", c.type, c.data);
  if (c.raises)
    EXPECT_EQ(ErrorOf([&] { reg.ReadString("autostart"); }), c.expected);
  else
    EXPECT_EQ(reg.ReadString("autostart"), c.expected);
}

// Text ends at the first NUL, or at the end of the data if there is none, so "ab\0cd\0" reads as
// "ab". A binary or untyped value is an error only if it has data; empty ones read as an empty
// string. Multi strings are refused even when they hold a single text, and %TEMP% comes back as it
// was stored.
INSTANTIATE_TEST_SUITE_P(
    ByType, ReadStringTest,
    ::testing::Values(
        ReadCase{"sz", REG_SZ, "1\0"s, "1", false}, ReadCase{"sz_empty", REG_SZ, "\0"s, "", false},
        ReadCase{"sz_no_data", REG_SZ, ""s, "", false},
        ReadCase{"sz_inner_nul", REG_SZ, "ab\0cd\0"s, "ab", false},
        ReadCase{"sz_no_terminator", REG_SZ, "abc"s, "abc", false},
        ReadCase{"expand_unexpanded", REG_EXPAND_SZ, "%TEMP%\\x\0"s, "%TEMP%\\x", false},
        ReadCase{"binary_no_data", REG_BINARY, ""s, "", false},
        ReadCase{"none_no_data", REG_NONE, ""s, "", false},
        ReadCase{"dword", REG_DWORD, "\x01\0\0\0"s, "Invalid data type for 'autostart'", true},
        ReadCase{"binary", REG_BINARY, "1"s, "Invalid data type for 'autostart'", true},
        ReadCase{"multi", REG_MULTI_SZ, "1\0\0"s, "Invalid data type for 'autostart'", true},
        ReadCase{"none_with_data", REG_NONE, "x"s, "Invalid data type for 'autostart'", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, AMissingValueReadsEmpty) {
  EXPECT_EQ(AppKey().ReadString("Scanner"), "");
  EXPECT_FALSE(reg.ValueExists("Scanner"));
}

TEST_F(RegistryTest, WriteStringReplacesAnyTypeAndKeepsTheFirstSpelling) {
  AppKey().WriteInteger("AutoStart", 1);
  EXPECT_EQ(ErrorOf([&] { reg.ReadString("AutoStart"); }), "Invalid data type for 'AutoStart'");
  reg.WriteString("AUTOSTART", "0");
  EXPECT_EQ(reg.ReadString("autostart"), "0");
  // The write in capitals changed the existing value instead of adding a second one.
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"AutoStart"});
  EXPECT_EQ(reg.ReadValue("AutoStart")->Type, REG_SZ);
  EXPECT_EQ(reg.ReadValue("AutoStart")->Data, "0\0"s);  // length plus one for the NUL
}

TEST_F(RegistryTest, TypedWritesAndReads) {
  AppKey().WriteInteger("N", -2);
  EXPECT_EQ(reg.ReadInteger("n"), -2);
  // -2 is 0xfffffffe in 32 bits, stored with the lowest byte first.
  EXPECT_EQ(reg.ReadValue("N")->Data, "\xfe\xff\xff\xff"s);
  reg.WriteExpandString("E", "%HOME%");
  EXPECT_EQ(reg.ReadValue("E")->Type, REG_EXPAND_SZ);
  reg.WriteBinaryData("B", "\0\1"s);
  EXPECT_EQ(reg.ReadValue("B")->Data, "\0\1"s);
  // Unlike ReadString, which gives an empty string for a missing value, ReadInteger raises.
  EXPECT_EQ(ErrorOf([&] { reg.ReadInteger("Missing"); }), "Failed to get data for 'Missing'");
  EXPECT_EQ(ErrorOf([&] { reg.ReadInteger("E"); }), "Invalid data type for 'E'");
}

TEST_F(RegistryTest, DeleteValueSaysWhetherThereWasOne) {
  AppKey().WriteString("QuorvixServer", "\"/usr/bin/q\"");
  EXPECT_TRUE(reg.DeleteValue("quorvixserver"));
  EXPECT_FALSE(reg.ValueExists("QuorvixServer"));
  // Taken after the successful delete, to show that a second one with nothing to remove leaves the
  // file's content as it is.
  std::string after = hives.ReadHive("HKEY_LOCAL_MACHINE");
  EXPECT_FALSE(reg.DeleteValue("QuorvixServer"));
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), after);
}

TEST_F(RegistryTest, EveryChangeIsInTheFileAtOnce) {
  AppKey().WriteString("Description", "Office \"2\"");
  // Compared while reg still has the key open, so the write cannot be waiting for CloseKey. The
  // quotes inside the data are escaped with backslashes.
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"),
            "REGEDIT4\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick\\QuorvixServer]\r\n"
            "\"Description\"=\"Office \\\"2\\\"\"\r\n\r\n");
  // A second object finds the new value while the first is still open, so the two need only the
  // file in common.
  TRegistry other;
  other.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(other.OpenKey(kAppKey, false));
  EXPECT_EQ(other.ReadString("Description"), "Office \"2\"");
  EXPECT_EQ(hives.ReadHive("HKEY_CURRENT_USER"), "");  // each root has its own file
}

TEST_F(RegistryTest, WritingAValueNameTheHiveCannotHoldFailsAndChangesNothing) {
  AppKey().WriteString("Scanner", "A");
  std::string before = hives.ReadHive("HKEY_LOCAL_MACHINE");
  // The text form puts a value on its own line, so a name with a line break could not be read
  // back.
  EXPECT_EQ(ErrorOf([&] { reg.WriteString("Bad\nName", "x"); }),
            "Failed to set data for 'Bad\nName'");
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), before);
}

TEST_F(RegistryTest, AReadOnlyAccessOpensButCannotWrite) {
  AppKey().WriteString("Scanner", "A");
  // The access is fixed when the object is built. It limits this object only; reg keeps full
  // access to the same key.
  TRegistry reader(KEY_READ);
  reader.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reader.OpenKey(kAppKey, false));
  EXPECT_EQ(reader.ReadString("Scanner"), "A");
  EXPECT_EQ(ErrorOf([&] { reader.WriteString("Scanner", "B"); }),
            "Failed to set data for 'Scanner'");
  EXPECT_FALSE(reader.DeleteValue("Scanner"));
  EXPECT_EQ(reg.ReadString("Scanner"), "A");
}

TEST_F(RegistryTest, AKeyDeletedBehindAnOpenObjectReadsEmptyAndRefusesWrites) {
  AppKey().WriteString("Scanner", "A");
  // Replaces the hive with a valid one that has no keys, while reg still has its key open. The
  // missing key then reads like a missing value, unlike a damaged hive, where the read raises.
  hives.WriteHive("HKEY_LOCAL_MACHINE", "REGEDIT4\r\n");
  EXPECT_EQ(reg.ReadString("Scanner"), "");
  // The write must not bring the deleted key back; only OpenKey with creation makes keys.
  EXPECT_EQ(ErrorOf([&] { reg.WriteString("Scanner", "B"); }), "Failed to set data for 'Scanner'");
  EXPECT_EQ(hives.ReadHive("HKEY_LOCAL_MACHINE"), "REGEDIT4\r\n");
}

TEST_F(RegistryTest, KeyNamesAreListedWithTheirSpelling) {
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", true));
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Brennick", true));
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE", false));
  // Only direct subkeys are listed, so Windows and those below it are absent. The order is by
  // name, not by creation: Microsoft was made first.
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Brennick", "Microsoft"}));
}

}  // namespace
}  // namespace registry
