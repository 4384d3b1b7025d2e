// The REGEDIT4 text form of a hive: what is written, what is read back, what is refused.
#include <gtest/gtest.h>

#include "platform/registry/hive.h"

namespace registry {
namespace {

using namespace std::string_literals;

// The expected line is searched for with a line break in front, so it must start a line. Where the
// data is empty it also ends in a line break, which proves that nothing follows the colon.
struct TypedCase {
  const char* label;
  std::uint32_t type;
  std::string data;
  std::string line;  // the value's line as written (first line for long values)
};

class HiveValueRoundTrip : public ::testing::TestWithParam<TypedCase> {};

TEST_P(HiveValueRoundTrip, IsWrittenAsExpectedAndReadBackUnchanged) {
  const TypedCase& c = GetParam();
  Hive hive{"HKEY_LOCAL_MACHINE", {}};
  hive.MakeKey({"SOFTWARE", "Test"}).SetValue("v", c.type, c.data);

  std::string text = FormatHive(hive);
  // This is a prefix match; for long data it checks the first bytes, and the read back below
  // checks the rest.
  EXPECT_NE(text.find("\r\n" + c.line), std::string::npos) << text;

  std::string error;
  std::optional<Hive> back = ParseHive(text, "HKEY_LOCAL_MACHINE", &error);
  ASSERT_TRUE(back) << error << "\n" << text;
  const RegKey* key = back->FindKey({"SOFTWARE", "Test"});
  ASSERT_NE(key, nullptr);
  const RegValue* v = key->FindValue("v");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Type, c.type);
  EXPECT_EQ(v->Data, c.data);
}

// A REG_SZ is written as quoted text only if its data ends in a NUL and holds no other NUL or line
// break; otherwise it becomes hex(1). Other types carry their number in hex, so 0x1234 gives
// hex(1234). A four-byte REG_DWORD is read as little-endian: 0a 00 00 80 becomes 8000000a, while a
// shorter one falls back to hex(4). The s suffix matters, because a plain literal would be cut at
// its first NUL. The labels become test names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    EveryType, HiveValueRoundTrip,
    ::testing::Values(
        TypedCase{"sz", REG_SZ, "Flatbed A4\0"s, "\"v\"=\"Flatbed A4\""},
        TypedCase{"sz_empty", REG_SZ, "\0"s, "\"v\"=\"\""},
        TypedCase{"sz_escapes", REG_SZ, "\"C:\\Program Files\\q.exe\"\0"s,
                  R"("v"="\"C:\\Program Files\\q.exe\"")"},
        TypedCase{"sz_8bit", REG_SZ, "Caf\xe9 \xa7\0"s, "\"v\"=\"Caf\xe9 \xa7\""},
        TypedCase{"sz_no_nul", REG_SZ, "ab"s, "\"v\"=hex(1):61,62"},
        TypedCase{"sz_inner_nul", REG_SZ, "a\0b\0"s, "\"v\"=hex(1):61,00,62,00"},
        TypedCase{"sz_line_break", REG_SZ, "a\r\nb\0"s, "\"v\"=hex(1):61,0d,0a,62,00"},
        TypedCase{"sz_no_data", REG_SZ, ""s, "\"v\"=hex(1):\r\n"},
        TypedCase{"expand", REG_EXPAND_SZ, "%TEMP%\\x\0"s,
                  "\"v\"=hex(2):25,54,45,4d,50,25,5c,78,00"},
        TypedCase{"multi", REG_MULTI_SZ, "a\0b\0\0"s, "\"v\"=hex(7):61,00,62,00,00"},
        TypedCase{"binary", REG_BINARY, "\x01\xff"s, "\"v\"=hex:01,ff"},
        TypedCase{"binary_empty", REG_BINARY, ""s, "\"v\"=hex:\r\n"},
        TypedCase{"binary_long", REG_BINARY, std::string(100, '\x5a'), "\"v\"=hex:5a,5a,5a"},
        TypedCase{"dword", REG_DWORD, "\x0a\x00\x00\x80"s, "\"v\"=dword:8000000a"},
        TypedCase{"dword_short", REG_DWORD, "\x01\x02"s, "\"v\"=hex(4):01,02"},
        TypedCase{"qword", REG_QWORD, "\x01\0\0\0\0\0\0\0"s,
                  "\"v\"=hex(b):01,00,00,00,00,00,00,00"},
        TypedCase{"none", REG_NONE, ""s, "\"v\"=hex(0):\r\n"},
        TypedCase{"odd_type", 0x1234u, "\x07"s, "\"v\"=hex(1234):07"}),
    [](const auto& info) { return std::string(info.param.label); });

// MakeKey creates the parents too, and each gets its own heading even without values. Values
// appear in the order they were set, not sorted, and a blank line closes each key.
TEST(HiveText, WritesTheSettingsExampleExactly) {
  Hive hive{"HKEY_LOCAL_MACHINE", {}};
  RegKey& key = hive.MakeKey({"SOFTWARE", "Brennick", "QuorvixServer"});
  key.SetValue("Scanner", REG_SZ, "Flatbed A4\0"s);
  key.SetValue("Description", REG_SZ, "Office\0"s);
  key.SetValue("AutoStart", REG_SZ, "1\0"s);

  EXPECT_EQ(FormatHive(hive),
            "REGEDIT4\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick\\QuorvixServer]\r\n"
            "\"Scanner\"=\"Flatbed A4\"\r\n"
            "\"Description\"=\"Office\"\r\n"
            "\"AutoStart\"=\"1\"\r\n\r\n");
}

TEST(HiveText, LongHexValuesAreWrappedWithinEightyColumnsAndReadBack) {
  Hive hive{"HKEY_CURRENT_USER", {}};
  std::string data;
  // The cast wraps after 255, so the data holds every byte value once and then 0 to 43 again.
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i));
  hive.MakeKey({"K"}).SetValue("Blob", REG_BINARY, data);
  std::string text = FormatHive(hive);
  std::size_t start = 0, lines = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // The last line must end in CRLF as well, or the search fails here.
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    start = end + 2;
    ++lines;
  }
  // At three characters a byte, 300 bytes need about 900 characters, which cannot fit in ten lines
  // of 80.
  EXPECT_GT(lines, 10u);
  std::optional<Hive> back = ParseHive(text, "HKEY_CURRENT_USER");
  ASSERT_TRUE(back);
  // The value was stored as Blob; looking it up in another case must find it.
  EXPECT_EQ(back->FindKey({"K"})->FindValue("blob")->Data, data);
}

// Values of the root stand under a heading with the root name alone, and a value with an empty
// name is written as @. A key without values survives because its heading is written anyway.
TEST(HiveText, RootValuesDefaultValuesAndEmptyKeysSurvive) {
  Hive hive{"HKEY_CURRENT_USER", {}};
  hive.Root.SetValue("atRoot", REG_SZ, "r\0"s);
  hive.MakeKey({"Empty", "Deeper"});
  hive.MakeKey({"Valued"}).SetValue("", REG_SZ, "default\0"s);
  std::string text = FormatHive(hive);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER]\r\n\"atRoot\"=\"r\""), std::string::npos) << text;
  EXPECT_NE(text.find("@=\"default\""), std::string::npos) << text;

  std::optional<Hive> back = ParseHive(text, "HKEY_CURRENT_USER");
  ASSERT_TRUE(back);
  EXPECT_NE(back->FindKey({"Empty", "Deeper"}), nullptr);
  EXPECT_EQ(back->Root.FindValue("ATROOT")->Data, "r\0"s);
  EXPECT_EQ(back->FindKey({"valued"})->FindValue("")->Data, "default\0"s);
  // Formatting what was read gives the identical text, so a load followed by a save changes
  // nothing, order included.
  EXPECT_EQ(FormatHive(*back), text);
}

// Covers what the reader tolerates beyond the writer's own form: blank lines and indentation
// before the header, comments, LF mixed with CRLF, spaces around the equals sign and commas, a
// backslash that continues a hex list, and key words in either case. The two headings differ only
// in case and must lead to one key.
TEST(HiveText, ReadsLfLinesCommentsBlanksAndMixedCase) {
  const std::string text =
      "\n  REGEDIT4\n"
      "; a comment\n"
      "[hkey_local_machine\\Software\\Brennick]\n"
      "\"Scanner\" = \"One\"\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\BRENNICK]\r\n"
      "\"SCANNER\"=\"Two\"\r\n"
      "\"Bin\"=hex:01,\\\n"
      "    02 , 03\n"
      "\"Num\"=DWORD:1F\n";
  std::string error;
  std::optional<Hive> hive = ParseHive(text, "HKEY_LOCAL_MACHINE", &error);
  ASSERT_TRUE(hive) << error;
  const RegKey* key = hive->FindKey({"software", "brennick"});
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Name, "Brennick");  // the first spelling is kept
  ASSERT_EQ(key->Values().size(), 3u);
  EXPECT_EQ(key->Values()[0].Name, "Scanner");
  EXPECT_EQ(key->Values()[0].Data, "Two\0"s);  // the later line replaces the earlier one
  EXPECT_EQ(key->FindValue("bin")->Data, "\x01\x02\x03"s);
  // Fewer than eight digits are allowed: 1F is the number 31, stored as the four little-endian
  // bytes 1f 00 00 00.
  EXPECT_EQ(key->FindValue("num")->Data, "\x1f\0\0\0"s);
}

// Text with nothing but white space needs no header. Once there is other content the header is
// required, as the no_header case below shows.
TEST(HiveText, AnEmptyTextIsAnEmptyHive) {
  for (const char* text : {"", "\r\n", "  \n\n"}) {
    std::optional<Hive> hive = ParseHive(text, "HKEY_USERS");
    ASSERT_TRUE(hive) << "text: '" << text << "'";
    EXPECT_TRUE(hive->Root.SubKeys.empty());
    EXPECT_TRUE(hive->Root.Values().empty());
  }
}

struct BadText {
  const char* label;
  std::string text;
};

class HiveTextRefused : public ::testing::TestWithParam<BadText> {};

TEST_P(HiveTextRefused, GivesNoHiveAndSaysWhere) {
  std::string error;
  EXPECT_FALSE(ParseHive(GetParam().text, "HKEY_LOCAL_MACHINE", &error));
  // Searching backwards from position 0 can match only at the very start, so this tests the
  // prefix.
  EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
}

// A valid header and key, so that the cases built on it go wrong in the value line that follows.
const std::string kHead = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n";

// One bad line refuses the whole text; nothing is returned in part. The torn cases stand for text
// that stops in the middle of a value. HKEY_LOCAL_MACHINEX begins with the expected root but must
// match it whole. The deletion forms, with a minus sign, are refused rather than carried out, and
// nine digits are too many for a dword.
INSTANTIATE_TEST_SUITE_P(
    Malformed, HiveTextRefused,
    ::testing::Values(BadText{"no_header", "[HKEY_LOCAL_MACHINE\\A]\r\n"},
                      BadText{"other_header", "Windows Registry Editor Version 5.00\r\n"},
                      BadText{"value_before_key", "REGEDIT4\r\n\"a\"=\"b\"\r\n"},
                      BadText{"other_root", "REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n"},
                      BadText{"root_prefix_only", "REGEDIT4\r\n[HKEY_LOCAL_MACHINEX\\A]\r\n"},
                      BadText{"unclosed_key", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A\r\n"},
                      BadText{"text_after_key", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A] x\r\n"},
                      BadText{"empty_key_name", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A\\\\B]\r\n"},
                      BadText{"key_deletion", "REGEDIT4\r\n[-HKEY_LOCAL_MACHINE\\A]\r\n"},
                      BadText{"value_deletion", kHead + "\"a\"=-\r\n"},
                      BadText{"torn_string", kHead + "\"Description\"=\"Off"},
                      BadText{"torn_name", kHead + "\"Descr"},
                      BadText{"bad_escape", kHead + "\"a\"=\"x\\n\"\r\n"},
                      BadText{"after_string", kHead + "\"a\"=\"x\" y\r\n"},
                      BadText{"no_equals", kHead + "\"a\" \"x\"\r\n"},
                      BadText{"bare_word", kHead + "junk\r\n"},
                      BadText{"bad_hex", kHead + "\"a\"=hex:0g\r\n"},
                      BadText{"half_byte", kHead + "\"a\"=hex:0\r\n"},
                      BadText{"double_comma", kHead + "\"a\"=hex:01,,02\r\n"},
                      BadText{"torn_continuation", kHead + "\"a\"=hex:01,\\\r\n"},
                      BadText{"bad_type", kHead + "\"a\"=hex(zz):01\r\n"},
                      BadText{"unclosed_type", kHead + "\"a\"=hex(2:01\r\n"},
                      BadText{"long_dword", kHead + "\"a\"=dword:123456789\r\n"},
                      BadText{"empty_dword", kHead + "\"a\"=dword:\r\n"},
                      BadText{"unknown_data", kHead + "\"a\"=qword:1\r\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HiveNames, CompareWithoutRegardToAsciiCaseOnly) {
  EXPECT_TRUE(NamesEqual("Description", "DESCRIPTION"));
  EXPECT_FALSE(NamesEqual("Description", "Description "));
  EXPECT_FALSE(NamesEqual("\xc9", "\xe9"));  // 8-bit letters are not folded
  NameLess less;
  // Neither name sorts before the other, which is how an ordered container recognises equal keys.
  // This has to agree with NamesEqual.
  EXPECT_FALSE(less("abc", "ABC"));
  EXPECT_FALSE(less("ABC", "abc"));
  // By raw byte value B (0x42) comes before a (0x61), so this holds only if case is folded before
  // comparing.
  EXPECT_TRUE(less("a", "B"));
}

TEST(HiveNames, KeyPathsDropEmptyParts) {
  EXPECT_EQ(SplitKeyPath("\\SOFTWARE\\Brennick\\"),
            (std::vector<std::string>{"SOFTWARE", "Brennick"}));
  EXPECT_TRUE(SplitKeyPath("\\").empty());
  EXPECT_TRUE(SplitKeyPath("").empty());
  // The limit is inclusive: 255 characters pass and 256 do not.
  EXPECT_FALSE(IsValidKeyName(std::string(256, 'k')));
  EXPECT_TRUE(IsValidKeyName(std::string(255, 'k')));
  EXPECT_FALSE(IsValidValueName("a\nb"));
  // Without the s suffix the literal would end at its NUL and the name tested would be just "a".
  EXPECT_FALSE(IsValidValueName("a\0b"s));
}

}  // namespace
}  // namespace registry
