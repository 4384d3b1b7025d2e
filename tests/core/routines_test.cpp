// ExtractField, ReadEnvVariable and the case-blind environment look-up under it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win/environment.h"
#include "station/core/rutinok.h"

namespace {

struct FieldCase {
  const char* text;
  const char* delim;
  // Sixteen bits wide, so the row with 65535 asks for the highest number there is.
  std::uint16_t n;
  const char* field;
};

// Field 0 and fields past the last give an empty text, so a caller cannot tell a missing field
// from an empty one: in "A;;B" field 2 is empty, and so would be field 4. In the last row the
// first "<>" is found after "a", the search goes on one character later at ">", and field 2
// therefore runs from there to the next match, giving ">b".
const FieldCase kFieldCases[] = {
    {"STARTSCAN;300;0|0|8.5|11;FF", ";", 1, "STARTSCAN"},
    {"STARTSCAN;300;0|0|8.5|11;FF", ";", 2, "300"},
    {"STARTSCAN;300;0|0|8.5|11;FF", ";", 3, "0|0|8.5|11"},
    {"STARTSCAN;300;0|0|8.5|11;FF", ";", 4, "FF"},
    {"STARTSCAN;300;0|0|8.5|11;FF", ";", 5, ""},
    {"STARTSCAN;300;0|0|8.5|11;FF", ";", 65535, ""},
    {"0|0|8.5|11", "|", 3, "8.5"},
    {"A;;B", ";", 2, ""},
    {"A;;B", ";", 3, "B"},
    {"A;", ";", 2, ""},  // a delimiter at the end makes an empty last field
    {";A", ";", 1, ""},
    {";A", ";", 2, "A"},
    {"GETIMAGE", ";", 1, "GETIMAGE"},
    {"GETIMAGE", ";", 2, ""},
    {"", ";", 0, ""},
    {"", ";", 1, ""},
    {"", ";", 2, ""},
    {"A;B", ";", 0, ""},
    {"a;b", "A", 1, "a;b"},  // bytes compared case-sensitively
    {"300,5", ",", 1, "300"},
    {"300", ",", 1, "300"},
    {"abc", "", 1, "abc"},  // an empty delimiter never occurs
    {"abc", "", 2, ""},
    {"a<>b<>c", "<>", 2, ">b"},  // one character stepped over after a match
};

TEST(ExtractField, FieldsCountFromOne) {
  for (const FieldCase& c : kFieldCases) {
    EXPECT_EQ(rutinok::ExtractField(c.text, c.delim, c.n), c.field)
        << '"' << c.text << "\" '" << c.delim << "' " << c.n;
  }
  // The length is passed because a plain literal would end at the zero byte; the five bytes are A,
  // zero, B, semicolon and C.
  const std::string withNul("A\0B;C", 5);
  EXPECT_EQ(rutinok::ExtractField(withNul, ";", 1), std::string("A\0B", 3));
}

// The variables live in the process environment, so they are removed after each test, whether it
// set them or not.
class EnvVariable : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* n : {"QUORVIX_TEST_TEMP", "quorvix_test_lower", "QUORVIX_TEST_EMPTY"})
      ::unsetenv(n);
  }
};

TEST_F(EnvVariable, ValueThroughAHundredCharacterBuffer) {
  // 99 characters and the closing zero fill the hundred bytes exactly. From 100 characters on the
  // result is empty, not a shortened value.
  const struct {
    std::size_t length;
    bool fits;
  } cases[] = {{1, true}, {98, true}, {99, true}, {100, false}, {5000, false}};
  for (const auto& c : cases) {
    const std::string value(c.length, 'v');
    ::setenv("QUORVIX_TEST_TEMP", value.c_str(), 1);
    EXPECT_EQ(rutinok::ReadEnvVariable("QUORVIX_TEST_TEMP"), c.fits ? value : "") << c.length;
    // The look-up underneath has no such limit and returns even the 5000 characters whole.
    EXPECT_EQ(win::GetEnvironmentVariable("QUORVIX_TEST_TEMP"), value) << c.length;
  }
}

TEST_F(EnvVariable, NamesCompareWithoutRegardToCase) {
  ::setenv("quorvix_test_lower", "/var/tmp", 1);
  EXPECT_EQ(rutinok::ReadEnvVariable("QUORVIX_TEST_LOWER"), "/var/tmp");
  EXPECT_EQ(rutinok::ReadEnvVariable("Quorvix_Test_Lower"), "/var/tmp");
  // A name that is merely the beginning of a set one must not match.
  EXPECT_EQ(rutinok::ReadEnvVariable("QUORVIX_TEST_LOWE"), "");
}

TEST_F(EnvVariable, UnsetEmptyAndImpossibleNamesGiveEmpty) {
  ::setenv("QUORVIX_TEST_EMPTY", "", 1);
  EXPECT_EQ(rutinok::ReadEnvVariable("QUORVIX_TEST_EMPTY"), "");
  // The look-up tells a variable that is set but empty from one that is not set, by an empty
  // string against nullopt; ReadEnvVariable turns both into an empty text.
  EXPECT_EQ(win::GetEnvironmentVariable("QUORVIX_TEST_EMPTY"), std::string());
  EXPECT_EQ(rutinok::ReadEnvVariable("QUORVIX_TEST_NOT_SET"), "");
  EXPECT_EQ(win::GetEnvironmentVariable("QUORVIX_TEST_NOT_SET"), std::nullopt);
  EXPECT_EQ(win::GetEnvironmentVariable(""), std::nullopt);
  // An environment entry reads NAME=value, so a plain prefix comparison would find this name in
  // the entry set above; a name containing '=' has to be refused.
  EXPECT_EQ(win::GetEnvironmentVariable("QUORVIX_TEST_EMPTY="), std::nullopt);
}

}  // namespace
