// The TWAIN component against the real source manager: library, identity, capabilities.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/sysutils.h"
#include "tests/support/twain_sources.h"

namespace {

using nlohmann::json;
using twain::TCapabilityRet;
using Strings = std::vector<std::string>;

TEST(TwainLibrary, MissingLibraryLeavesEverythingUnloaded) {
  testsupport::TwainSourceFolder sources;
  sources.WriteSource("a", testsupport::BasicSource("A"));
  // Two ways to fail: a path that does not exist, and a library that does exist but is the C maths
  // library and no source manager. Both must end in the same unloaded state.
  for (const char* path : {"/nonexistent/libtwain32.so", "libm.so.6"}) {
    // Set after the folder object, whose constructor points this variable at the real library. Its
    // destructor still puts back the value from before the test.
    setenv("TWAIN_DSM_LIBRARY", path, 1);
    twain::TwainComponent t;
    ::testing::internal::CaptureStderr();
    t.SetLibraryLoaded(true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(t.LibraryLoaded()) << path;
    // The failure is reported on stderr and must name the path that was tried, so that a wrong
    // setting can be found.
    EXPECT_NE(err.find(path), std::string::npos) << err;
    // Asking for the manager without a library is harmless: it stays unloaded, and the queries
    // below answer with 0, null and -1 rather than failing.
    t.SetSourceManagerLoaded(true);
    EXPECT_FALSE(t.SourceManagerLoaded());
    EXPECT_EQ(t.SourceCount(), 0);
    EXPECT_EQ(t.GetSource(0), nullptr);
    EXPECT_EQ(t.SelectSource(), -1);
  }
}

TEST(TwainLibrary, LoadsAndPresentsTheApplicationIdentity) {
  testsupport::TwainSourceFolder sources;
  sources.WriteSource("a", testsupport::BasicSource("A"));
  twain::TwainComponent t;
  // Constructing the component loads nothing; the library and then the manager are loaded by the
  // two setters below, in that order.
  EXPECT_FALSE(t.LibraryLoaded());
  EXPECT_EQ(t.TransferMode, twain::TTwainTransferMode::ttmMemory);
  t.SetLibraryLoaded(true);
  t.SetSourceManagerLoaded(true);
  ASSERT_TRUE(t.SourceManagerLoaded());
  const TW_IDENTITY& id = t.Info.Identity();
  // The unary plus hands the macro a temporary value instead of a reference to the structure's
  // member.
  EXPECT_NE(+id.Id, 0u) << "given by the manager";
  EXPECT_EQ(id.Version.MajorNum, 1);
  EXPECT_EQ(id.Version.MinorNum, 0);
  EXPECT_EQ(id.Version.Language, TWLG_USERLOCALE);
  EXPECT_EQ(id.Version.Country, TWCY_USA);
  EXPECT_EQ(id.ProtocolMajor, 1);
  EXPECT_EQ(id.ProtocolMinor, 9);
  EXPECT_EQ(+id.SupportedGroups, DG_CONTROL | DG_IMAGE);
  EXPECT_EQ(t.Info.GetIdentityText(0), "Application name");
  EXPECT_EQ(t.Info.GetIdentityText(1), "Application manufacturer");
  EXPECT_EQ(t.Info.GetIdentityText(2), "App product family");
  EXPECT_EQ(t.Info.GetIdentityText(3), "App product name");
  ASSERT_EQ(t.SourceCount(), 1);
  EXPECT_EQ(t.GetSource(0)->GetIdentityText(3), "A");
  EXPECT_EQ(t.GetSource(0)->GetIdentityText(2), "Flatbed");
  // The source starts with the same transfer mode as the component's default checked above.
  EXPECT_EQ(t.GetSource(0)->TransferMode(), twain::TTwainTransferMode::ttmMemory);
  // With one source the valid index is 0 only; an index past the end gives null.
  EXPECT_EQ(t.GetSource(1), nullptr);
}

TEST(TwainLibrary, ReopeningTheManagerEnumeratesAnew) {
  testsupport::TwainSourceFolder sources;
  sources.WriteSource("a", testsupport::BasicSource("A"));
  twain::TwainComponent t;
  ASSERT_TRUE(t.LoadLibrary());
  ASSERT_TRUE(t.LoadSourceManager());
  ASSERT_EQ(t.SourceCount(), 1);
  // Left open on purpose, so that unloading the manager below has a source to close. The manager
  // itself refuses to close while a source is open.
  t.GetSource(0)->SetLoaded(true);
  sources.WriteSource("b", testsupport::BasicSource("B"));
  EXPECT_EQ(t.SourceCount(), 1) << "enumerated once per opening";
  t.UnloadSourceManager();  // closes the open source first
  EXPECT_EQ(t.SourceCount(), 0);
  // Opening again reads the folder again, so b.json, written during the first session, appears
  // now. It comes second because sources are listed in file-name order.
  ASSERT_TRUE(t.LoadSourceManager());
  ASSERT_EQ(t.SourceCount(), 2);
  EXPECT_EQ(t.GetSource(1)->GetIdentityText(3), "B");
  t.GetSource(0)->SetLoaded(true);
  EXPECT_TRUE(t.GetSource(0)->Loaded()) << "the earlier session left nothing open";
}

// Brings one described source to the open state for the capability tests. A test builds a
// description, passes it to Open() and works on the returned source, which belongs to the
// component held here.
class Capabilities : public ::testing::Test {
 protected:
  twain::TTwainSource& Open(const json& d) {
    // Must come before the manager is loaded, since the folder is read only when the manager
    // opens. The checks here are EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    sources.WriteSource("src", d);
    EXPECT_TRUE(t.LoadLibrary());
    EXPECT_TRUE(t.LoadSourceManager());
    twain::TTwainSource* s = t.GetSource(0);
    EXPECT_NE(s, nullptr);
    s->SetLoaded(true);
    EXPECT_TRUE(s->Loaded());
    return *s;
  }
  // Replaces the whole X resolution entry of the basic description, so a test can give this one
  // capability whatever container and item type it wants to examine.
  static json Resolution(json x) {
    json d = testsupport::BasicSource("Caps");
    d["xResolution"] = std::move(x);
    return d;
  }
  // Declared before the component so that it is built first and destroyed last: the variables and
  // the folder are in place for the component's whole life.
  testsupport::TwainSourceFolder sources;
  twain::TwainComponent t;
};

// One description of a capability and what the getters must report for it. The texts of a range
// are ordered minimum, maximum, step, default, current; for the other containers they are the
// values in their listed order.
struct ContainerCase {
  const char* name;
  json capability;
  TW_UINT16 conType;
  TW_UINT16 itemType;
  Strings texts;
};

class CapabilityContainers : public Capabilities,
                             public ::testing::WithParamInterface<ContainerCase> {};

// Every getter on every container: the matching one gives the texts, the others code 6.
TEST_P(CapabilityContainers, MatchingGetterGivesTextsOthersInvalidContainer) {
  const ContainerCase& c = GetParam();
  twain::TTwainSource& s = Open(Resolution(c.capability));
  // Shared by all four getters below and checked once at the end. As calls with the wrong
  // container follow or precede the matching one, the last check also shows that a refused getter
  // does not leave a different type behind.
  TW_UINT16 conType = 0, itemType = 0;
  ASSERT_EQ(s.GetCapabilityContainer(ICAP_XRESOLUTION, conType), twain::crSuccess);
  EXPECT_EQ(conType, c.conType);
  Strings texts;
  std::string one, min, max, step, def, cur;
  int current = -1, dflt = -1;
  const int array = s.GetArrayValues(ICAP_XRESOLUTION, itemType, texts);
  EXPECT_EQ(array, c.conType == TWON_ARRAY ? 0 : 6);
  // The texts are compared only after success; a wrong result code has already been reported by
  // the line above, and comparing as well would only add noise.
  if (array == 0) {
    EXPECT_EQ(texts, c.texts);
  }
  // The two indexes are only received here; EnumerationGivesCurrentAndDefaultIndex checks their
  // values.
  const int en = s.GetEnumerationValues(ICAP_XRESOLUTION, itemType, texts, current, dflt);
  EXPECT_EQ(en, c.conType == TWON_ENUMERATION ? 0 : 6);
  if (en == 0) {
    EXPECT_EQ(texts, c.texts);
  }
  const int ov = s.GetOneValue(ICAP_XRESOLUTION, itemType, one);
  EXPECT_EQ(ov, c.conType == TWON_ONEVALUE ? 0 : 6);
  if (ov == 0) {
    EXPECT_EQ(Strings{one}, c.texts);
  }
  const int range = s.GetRangeValues(ICAP_XRESOLUTION, itemType, min, max, step, def, cur);
  EXPECT_EQ(range, c.conType == TWON_RANGE ? 0 : 6);
  if (range == 0) {
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // separate macro arguments.
    EXPECT_EQ((Strings{min, max, step, def, cur}), c.texts);
  }
  EXPECT_EQ(itemType, c.itemType);
}

// The cases sit at the edges of the item types: signed and unsigned limits, fractions that FIX32
// holds exactly (0.25 is 16384/65536), and strings that fill their field, 33 characters for STR32
// and 255 for STR255. Some leave out fields to pin the fallbacks: without a default a range uses
// its minimum (-100 in RangeInt8), and without a current value it uses the default (7 in
// RangeUint32). OneValueStr128 gives its value as a one-element list. Each name becomes part of a
// test name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapabilityContainers,
    ::testing::Values(
        ContainerCase{"RangeFix32",
                      {{"container", "range"},
                       {"itemType", "FIX32"},
                       {"min", 50},
                       {"max", 1200},
                       {"step", 0.5},
                       {"default", 300},
                       {"current", 150.25}},
                      TWON_RANGE,
                      TWTY_FIX32,
                      {"50.0", "1200.0", "0.5", "300.0", "150.25"}},
        ContainerCase{"RangeInt8",
                      {{"container", "range"},
                       {"itemType", "INT8"},
                       {"min", -100},
                       {"max", 100},
                       {"step", 5}},
                      TWON_RANGE,
                      TWTY_INT8,
                      {"-100", "100", "5", "-100", "-100"}},
        ContainerCase{"RangeUint32",
                      {{"container", "range"},
                       {"itemType", "UINT32"},
                       {"min", 0},
                       {"max", 4294967295u},
                       {"step", 1},
                       {"default", 7}},
                      TWON_RANGE,
                      TWTY_UINT32,
                      {"0", "4294967295", "1", "7", "7"}},
        ContainerCase{
            "EnumerationInt16",
            {{"container", "enumeration"}, {"itemType", "INT16"}, {"values", {-300, 300}}},
            TWON_ENUMERATION,
            TWTY_INT16,
            {"-300", "300"}},
        ContainerCase{"EnumerationUint8",
                      {{"container", "enumeration"}, {"itemType", "UINT8"}, {"values", {255, 0}}},
                      TWON_ENUMERATION,
                      TWTY_UINT8,
                      {"255", "0"}},
        ContainerCase{"EnumerationStr32",
                      {{"container", "enumeration"},
                       {"itemType", "STR32"},
                       {"values", {"300", std::string(33, 's')}}},
                      TWON_ENUMERATION,
                      TWTY_STR32,
                      {"300", std::string(33, 's')}},
        ContainerCase{"ArrayBool",
                      {{"container", "array"}, {"itemType", "BOOL"}, {"values", {true, false, 1}}},
                      TWON_ARRAY,
                      TWTY_BOOL,
                      {"1", "0", "1"}},
        ContainerCase{
            "ArrayStr255",
            {{"container", "array"}, {"itemType", "STR255"}, {"values", {std::string(255, 'z')}}},
            TWON_ARRAY,
            TWTY_STR255,
            {std::string(255, 'z')}},
        ContainerCase{"ArrayInt32",
                      {{"container", "array"},
                       {"itemType", "INT32"},
                       {"values", {-2147483648LL, 2147483647}}},
                      TWON_ARRAY,
                      TWTY_INT32,
                      {"-2147483648", "2147483647"}},
        ContainerCase{"OneValueUint16",
                      {{"container", "onevalue"}, {"itemType", "UINT16"}, {"value", 600}},
                      TWON_ONEVALUE,
                      TWTY_UINT16,
                      {"600"}},
        ContainerCase{"OneValueStr64",
                      {{"container", "onevalue"}, {"itemType", "STR64"}, {"value", "1200 dpi"}},
                      TWON_ONEVALUE,
                      TWTY_STR64,
                      {"1200 dpi"}},
        ContainerCase{"OneValueStr128",
                      {{"container", "onevalue"}, {"itemType", "STR128"}, {"values", {"x"}}},
                      TWON_ONEVALUE,
                      TWTY_STR128,
                      {"x"}},
        ContainerCase{"OneValueFix32Negative",
                      {{"container", "onevalue"}, {"itemType", "FIX32"}, {"value", -0.25}},
                      TWON_ONEVALUE,
                      TWTY_FIX32,
                      {"-0.25"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both results are positions in the value list, not values: current 2 stands for 300 and default 1
// for 200. Setting 100 therefore moves the current index to 0.
TEST_F(Capabilities, EnumerationGivesCurrentAndDefaultIndex) {
  twain::TTwainSource& s = Open(Resolution({{"container", "enumeration"},
                                            {"itemType", "UINT16"},
                                            {"values", {100, 200, 300}},
                                            {"current", 2},
                                            {"default", 1}}));
  TW_UINT16 type = 0;
  Strings texts;
  int current = 0, dflt = 0;
  ASSERT_EQ(s.GetEnumerationValues(ICAP_XRESOLUTION, type, texts, current, dflt), 0);
  EXPECT_EQ(current, 2);
  EXPECT_EQ(dflt, 1);
  ASSERT_EQ(s.SetXResolution(100), 0);
  ASSERT_EQ(s.GetEnumerationValues(ICAP_XRESOLUTION, type, texts, current, dflt), 0);
  EXPECT_EQ(current, 0) << "a set value becomes the current one";
}

TEST_F(Capabilities, ClosedSourceGivesSequenceErrorWithoutCalls) {
  twain::TTwainSource& s = Open(testsupport::BasicSource("Caps"));
  // Closing keeps the source object usable, so the calls below reach it and are answered with 5,
  // the sequence error.
  s.SetLoaded(false);
  TW_UINT16 conType = 0, itemType = 0;
  Strings texts;
  std::string a, b, c, d, e;
  int i = 0, j = 0;
  // An arbitrary value that must survive the failed call: an output is not written when the getter
  // is refused.
  double width = 7;
  EXPECT_EQ(s.GetCapabilityContainer(ICAP_XRESOLUTION, conType), 5);
  EXPECT_EQ(s.GetArrayValues(ICAP_XRESOLUTION, itemType, texts), 5);
  EXPECT_EQ(s.GetEnumerationValues(ICAP_XRESOLUTION, itemType, texts, i, j), 5);
  EXPECT_EQ(s.GetOneValue(ICAP_XRESOLUTION, itemType, a), 5);
  EXPECT_EQ(s.GetRangeValues(ICAP_XRESOLUTION, itemType, a, b, c, d, e), 5);
  EXPECT_EQ(s.GetPhysicalWidth(width), 5);
  EXPECT_EQ(width, 7);
  EXPECT_EQ(s.SetUnits(TWUN_INCHES), 5);
  EXPECT_EQ(s.SetTransferMechanism(twain::TTwainTransferMode::ttmFile), 5);
  // The requested mode is stored even though the source was closed and the call reported an error,
  // so TransferMode() tells what was asked for, not what the source agreed to.
  EXPECT_EQ(s.TransferMode(), twain::TTwainTransferMode::ttmFile) << "recorded all the same";
  // Calls that return a bool have no code to give, so for them the refusal shows as false.
  EXPECT_FALSE(s.SetImageLayoutFrame(0, 0, 1, 1));
  EXPECT_FALSE(s.EnableSource(false, false));
  EXPECT_FALSE(s.SetupFileTransfer("/tmp/x.bmp", twain::TTwainFormat::tfBMP));
}

TEST_F(Capabilities, SetsTheSourceAcceptsAndRefuses) {
  json d = testsupport::BasicSource("Caps");
  // Only native transfer is offered, which makes the request for file transfer below a refused
  // value (2) while native succeeds (0).
  d["transferMechanisms"] = {"native"};
  twain::TTwainSource& s = Open(d);
  EXPECT_EQ(s.SetTransferMechanism(twain::TTwainTransferMode::ttmFile), 2);
  EXPECT_EQ(s.TransferMode(), twain::TTwainTransferMode::ttmFile);
  EXPECT_EQ(s.SetTransferMechanism(twain::TTwainTransferMode::ttmNative), 0);
  EXPECT_EQ(s.SetXResolution(300), 0);
  EXPECT_EQ(s.SetYResolution(1200), 0);
  // The range starts at 50 in steps of 25, so 300 = 50 + 10 x 25 is on it, and 310 falls between
  // 300 and 325.
  EXPECT_EQ(s.SetXResolution(310), 2) << "off the range's grid";
  EXPECT_EQ(s.SetXResolution(-5), 2);
  EXPECT_EQ(s.SetBitDepth(8), 0);
  EXPECT_EQ(s.SetPixelType(TWPT_GRAY), 0);
  EXPECT_EQ(s.SetPixelType(TWPT_BW), 2);
  EXPECT_EQ(s.SetUnits(TWUN_CENTIMETERS), 0);
  EXPECT_EQ(s.SetUnits(5), 2);
  EXPECT_EQ(s.SetIndicators(false), 0);
  // A TW_FIX32 is a whole part and a fraction in 65536ths, so this is 10.0. The value itself is
  // valid, which leaves the capability being read-only as the reason for the refusal.
  const TW_FIX32 wide{10, 0};
  EXPECT_EQ(s.SetOneValue(ICAP_PHYSICALWIDTH, TWTY_FIX32, &wide), 2) << "read-only";
  // The same data serves here although the type differs, since the capability is not known and the
  // set is refused with 1 rather than 2.
  EXPECT_EQ(s.SetOneValue(0x7777, TWTY_UINT16, &wide), 1) << "unsupported";
  double width = 0;
  EXPECT_EQ(s.GetPhysicalWidth(width), 0);
  // 8.5 inches are 21.59 cm, which FIX32 cannot hold exactly; the tolerance is one step of its
  // fraction.
  EXPECT_NEAR(width, 8.5 * 2.54, 1.0 / 65536) << "in the unit now set";
  // Kept for the end, because once the source is enabled it refuses settings with the sequence
  // error.
  ASSERT_TRUE(s.EnableSource(false, false));
  EXPECT_EQ(s.SetUnits(TWUN_INCHES), 5) << "no settings while enabled";
}

TEST_F(Capabilities, FileFormatsAndTheFrame) {
  json d = testsupport::BasicSource("Caps");
  // Offers the single format 2, BMP, in place of the basic description's BMP and JFIF, so that a
  // JPEG transfer must be refused.
  d["imageFileFormats"] = {{"container", "onevalue"}, {"itemType", "UINT16"}, {"value", 2}};
  twain::TTwainSource& s = Open(d);
  EXPECT_TRUE(s.SetupFileTransfer("/tmp/x.bmp", twain::TTwainFormat::tfBMP));
  EXPECT_FALSE(s.SetupFileTransfer("/tmp/x.jpg", twain::TTwainFormat::tfJPEG)) << "not offered";
  // The slash and 254 letters make 255 characters, the longest name that fits the 256 bytes of
  // TW_STR255 with its NUL.
  EXPECT_TRUE(s.SetupFileTransfer("/" + std::string(254, 'p'), twain::TTwainFormat::tfBMP));
  EXPECT_FALSE(s.SetupFileTransfer("/" + std::string(255, 'p'), twain::TTwainFormat::tfBMP))
      << "256 characters do not fit TW_STR255 with its NUL";
  std::string name;
  // Starts as a format that was never set, so that BMP below can only have come from the call. The
  // name read back is the 255-character one: the refused set after it changed nothing.
  twain::TTwainFormat format = twain::TTwainFormat::tfTIFF;
  ASSERT_TRUE(s.GetSetupFileTransfer(name, format));
  EXPECT_EQ(name, "/" + std::string(254, 'p'));
  EXPECT_EQ(format, twain::TTwainFormat::tfBMP);
  EXPECT_TRUE(s.SetImageLayoutFrame(1, 2, 3, 4));
  EXPECT_TRUE(s.SetImageLayoutFrame(-1, 0, 100, 100)) << "clipped to the glass";
  // The four numbers are edges, not an origin and a size, so equal ones enclose no area and are
  // refused.
  EXPECT_FALSE(s.SetImageLayoutFrame(5, 5, 5, 5));
  // Too large for the 16-bit whole part of a FIX32. This raises an exception instead of returning
  // false like a frame the source refuses.
  EXPECT_THROW(s.SetImageLayoutFrame(1e300, 0, 1, 1), vcl::EInvalidOp);
}

TEST_F(Capabilities, PhysicalSizeNotReportedLeavesTheValue) {
  json d = testsupport::BasicSource("Caps");
  // The description stays valid without this field: the source still opens, and only the height is
  // answered with 1, unsupported.
  d.erase("physicalHeight");
  twain::TTwainSource& s = Open(d);
  double h = 4.5, w = 0;
  EXPECT_EQ(s.GetPhysicalHeight(h), 1);
  // The caller's earlier value is kept, so a default put there before the call survives.
  EXPECT_EQ(h, 4.5);
  EXPECT_EQ(s.GetPhysicalWidth(w), 0);
  // Compared exactly, since FIX32 holds 8.5 without rounding.
  EXPECT_EQ(w, 8.5);
}

}  // namespace
