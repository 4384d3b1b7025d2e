// The description parser: what it takes, and the reason it gives for what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/twain/dsm/source_description.h"
#include "tests/support/twain_sources.h"

namespace {

using nlohmann::json;
using twaindsm::ParseSourceDescription;

TEST(SourceDescription, ReadsTheBasicSource) {
  json d = testsupport::BasicSource("Flatbed A4");
  d["glass"] = "glass.bmp";
  d["units"] = "centimeters";
  const auto r = ParseSourceDescription(d.dump(), "/srv/sources");
  ASSERT_TRUE(r.description) << r.error;
  const auto& s = *r.description;
  EXPECT_EQ(s.productName, "Flatbed A4");
  EXPECT_EQ(s.productFamily, "Flatbed");
  EXPECT_EQ(s.units, TWUN_CENTIMETERS);
  // The width is kept as the number in the JSON, not converted to the centimeters chosen above.
  EXPECT_EQ(*s.physicalWidth, 8.5);
  ASSERT_TRUE(s.xResolution);
  EXPECT_EQ(s.xResolution->container, TWON_RANGE);
  EXPECT_EQ(s.xResolution->itemType, TWTY_FIX32);
  EXPECT_EQ(s.xResolution->step.number, 25);
  ASSERT_TRUE(s.imageFileFormats);
  EXPECT_EQ(s.imageFileFormats->values.size(), 2u);
  // A relative glass path is joined to the folder passed as the second argument.
  EXPECT_EQ(s.glass, "/srv/sources/glass.bmp");
  EXPECT_EQ(s.transferMechanisms, (std::vector<TW_UINT16>{TWSX_NATIVE, TWSX_FILE}));
}

TEST(SourceDescription, AbsentPartsAreUnsupportedOrDefaults) {
  // An empty product name is accepted, unlike a missing one, which the NoProductName case expects
  // to be refused.
  const auto r = ParseSourceDescription(R"({"identity": {"productName": ""}})", "/x");
  ASSERT_TRUE(r.description) << r.error;
  EXPECT_FALSE(r.description->physicalWidth);
  EXPECT_FALSE(r.description->xResolution);
  EXPECT_FALSE(r.description->imageFileFormats);
  EXPECT_EQ(r.description->images, 1);
  // Without a glass key the path stays empty and does not turn into the folder /x.
  EXPECT_TRUE(r.description->glass.empty());
}

TEST(SourceDescription, ProductNameLimitIsThirtyFourCharacters) {
  json d = testsupport::BasicSource(std::string(34, 'a'));
  EXPECT_TRUE(ParseSourceDescription(d.dump(), "/").description);
  // 34 characters fill the name field to its last byte; the 35th is refused, not cut off, and the
  // reason names the key and the length found.
  d["identity"]["productName"] = std::string(35, 'a');
  const auto r = ParseSourceDescription(d.dump(), "/");
  EXPECT_FALSE(r.description);
  EXPECT_NE(r.error.find("productName"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("35 characters"), std::string::npos) << r.error;
}

TEST(SourceDescription, EveryContainerAndItemType) {
  const char* types[] = {"INT8", "INT16", "INT32", "UINT8", "UINT16", "UINT32", "BOOL", "FIX32"};
  for (const char* t : types) {
    for (const char* c : {"range", "enumeration", "array", "onevalue"}) {
      json d = testsupport::BasicSource("S");
      // One object carries the keys of all four containers, so only container and itemType change
      // over the 32 combinations; keys that a container does not use must not be refused.
      d["xResolution"] = {{"container", c}, {"itemType", t}, {"values", {1}}, {"value", 1},
                          {"min", 0},       {"max", 1},      {"step", 1}};
      const auto r = ParseSourceDescription(d.dump(), "/");
      EXPECT_TRUE(r.description) << c << " " << t << ": " << r.error;
    }
  }
  json d = testsupport::BasicSource("S");
  d["xResolution"] = {
      {"container", "enumeration"}, {"itemType", "STR32"}, {"values", {"300", "x"}}};
  const auto r = ParseSourceDescription(d.dump(), "/");
  ASSERT_TRUE(r.description) << r.error;
  // A string item also gets a number when its text is one; other text gives NaN, which needs isnan
  // because it compares unequal even to itself.
  EXPECT_EQ(r.description->xResolution->values[0].number, 300);
  EXPECT_TRUE(std::isnan(r.description->xResolution->values[1].number));
}

// The name becomes the last part of the test's name, so it has to be unique and free of spaces.
struct Refusal {
  const char* name;
  const char* text;
  const char* reason;  // a part of the error text
};

class SourceDescriptionRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(SourceDescriptionRefuses, WithAReason) {
  // The text goes in as written, not through json::dump, so malformed JSON can be tried too; it
  // must come back as an error.
  const auto r = ParseSourceDescription(GetParam().text, "/");
  EXPECT_FALSE(r.description);
  EXPECT_NE(r.error.find(GetParam().reason), std::string::npos) << r.error;
}

// The compiler joins it with its neighbours: the Units case becomes {"identity": {"productName":
// "S"}, "units": "feet"}. With a valid identity in front, the one fault after it is what the
// parser reports.
#define ID R"("identity": {"productName": "S"})"
// Several cases sit right at a limit: 256 is one above the largest UINT8, the STR32 text has 34
// characters, a length that a product name may have, and index 1 is one past the end of a list
// with a single value.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceDescriptionRefuses,
    ::testing::Values(
        Refusal{"BadJson", "{\"identity\": ", "bad JSON"},
        Refusal{"NotAnObject", "[1, 2]", "must be a JSON object"},
        Refusal{"NoIdentity", "{}", "\"identity\""},
        Refusal{"NoProductName", R"({"identity": {}})", "\"productName\" is missing"},
        Refusal{"NameNotText", R"({"identity": {"productName": 5}})", "must be a string"},
        Refusal{"NulInName", R"({"identity": {"productName": "a\u0000b"}})", "NUL"},
        Refusal{"Units", "{" ID R"(, "units": "feet"})", "\"units\""},
        Refusal{"WidthText", "{" ID R"(, "physicalWidth": "8.5"})", "must be a number"},
        Refusal{"WidthNegative", "{" ID R"(, "physicalWidth": -1})", "(0, 32768)"},
        Refusal{"WidthTooLarge", "{" ID R"(, "physicalWidth": 40000})", "(0, 32768)"},
        Refusal{"Container",
                "{" ID R"(, "xResolution": {"container": "list", "itemType": "INT16"}})",
                "unknown container"},
        Refusal{"ItemType",
                "{" ID R"(, "xResolution": {"container": "array", "itemType": "REAL"}})",
                "unknown item type"},
        Refusal{
            "RangeOfStrings",
            "{" ID
            R"(, "xResolution": {"container": "range", "itemType": "STR32", "min": "1", "max": "2", "step": "1"}})",
            "cannot hold strings"},
        Refusal{
            "RangeNoStep",
            "{" ID
            R"(, "xResolution": {"container": "range", "itemType": "INT16", "min": 1, "max": 2}})",
            "\"step\" is missing"},
        Refusal{"ValueOutOfType",
                "{" ID
                R"(, "xResolution": {"container": "array", "itemType": "UINT8", "values": [256]}})",
                "out of range"},
        Refusal{"IntegerFraction",
                "{" ID
                R"(, "xResolution": {"container": "array", "itemType": "INT32", "values": [1.5]}})",
                "must be an integer"},
        Refusal{
            "StringForNumber",
            "{" ID
            R"(, "xResolution": {"container": "array", "itemType": "UINT16", "values": ["300"]}})",
            "must be a number"},
        Refusal{
            "StringTooLong",
            "{" ID
            R"(, "xResolution": {"container": "array", "itemType": "STR32", "values": ["0123456789012345678901234567890123"]}})",
            "too long"},
        Refusal{
            "IndexOutside",
            "{" ID
            R"(, "xResolution": {"container": "enumeration", "itemType": "UINT16", "values": [1], "current": 1}})",
            "not an index"},
        Refusal{
            "OneValueTwo",
            "{" ID
            R"(, "xResolution": {"container": "onevalue", "itemType": "UINT16", "values": [1, 2]}})",
            "exactly one"},
        Refusal{"Mechanism", "{" ID R"(, "transferMechanisms": ["fax"]})", "unknown value"},
        Refusal{"FailsNotBool", "{" ID R"(, "openFails": 1})", "true or false"},
        Refusal{"ImagesZero", "{" ID R"(, "images": 0})", "\"images\""},
        Refusal{"DelayNegative", "{" ID R"(, "delayMs": -1})", "\"delayMs\""},
        Refusal{"Result", "{" ID R"(, "transferResult": "maybe"})", "\"transferResult\""}),
    [](const auto& info) { return std::string(info.param.name); });
#undef ID

TEST(SourceDescription, EncodesAndDecodesItems) {
  unsigned char b[256];
  // 200.5 has an exact FIX32 form (0.5 = 32768 / 65536), so the round trip can be compared for
  // equality.
  twaindsm::EncodeItem(TWTY_FIX32, {200.5L, {}}, b);
  EXPECT_EQ(twaindsm::DecodeItem(TWTY_FIX32, b), 200.5L);
  twaindsm::EncodeItem(TWTY_INT16, {-300, {}}, b);
  EXPECT_EQ(twaindsm::DecodeItem(TWTY_INT16, b), -300);
  // For a string item the text is written and the number 0 beside it ignored; decoding reads the
  // text back as 75, and b[2] is the NUL after its two characters.
  twaindsm::EncodeItem(TWTY_STR64, {0, "75"}, b);
  EXPECT_EQ(twaindsm::DecodeItem(TWTY_STR64, b), 75);
  EXPECT_EQ(b[2], 0);
}

// Halves round away from zero; a negative value has a whole part below it and a positive fraction.
TEST(SourceDescription, Fix32RoundsToTheNearestStep) {
  // A value is whole + frac / 65536: -0.25 is -1 + 49152 / 65536. 1 / 131072 is half a step and
  // goes up to one step; its negative goes down to -1 + 65535 / 65536. The fraction of the last
  // value is 65535.34 steps and rounds down, so nothing carries into the whole part, which is
  // already at its maximum.
  struct Case {
    long double value;
    TW_INT16 whole;
    TW_UINT16 frac;
  } cases[] = {{300, 300, 0},         {150.25L, 150, 16384},       {-0.25L, -1, 49152},
               {1.0L / 131072, 0, 1}, {-1.0L / 131072, -1, 65535}, {32767.99999L, 32767, 65535}};
  for (const Case& c : cases) {
    const TW_FIX32 f = twaindsm::ToFix32(c.value);
    EXPECT_EQ(f.Whole, c.whole) << static_cast<double>(c.value);
    EXPECT_EQ(f.Frac, c.frac) << static_cast<double>(c.value);
    EXPECT_EQ(twaindsm::FromFix32(f), c.whole + c.frac / 65536.0L);
  }
}

}  // namespace
