// Source probing against the real source manager with virtual sources.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/win/regional.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_probe.h"
#include "tests/support/twain_sources.h"

namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Each test writes virtual sources, selects one and probes it. The results land in the scanserver
// globals, which outlive the fixture, so they are reset both before and after each test.
class Probe : public ::testing::Test {
 protected:
  void SetUp() override { scanserver::ResetStateForTest(); }
  void TearDown() override {
    twain.UnloadLibrary();
    // The regional override also lasts beyond a test. Left in place, it would change how later
    // tests turn numbers into text.
    win::SetRegionalOverride(std::nullopt);
    scanserver::ResetStateForTest();
  }

  // Writes the descriptions (in this order), loads the manager and selects `selected`.
  void Install(const std::vector<json>& descriptions, int selected = 0) {
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
      sources.WriteSource("src" + std::to_string(i), descriptions[i]);
    }
    // The order matters: the library comes first, then the source manager, and only then is there
    // a source list to count.
    ASSERT_TRUE(twain.LoadLibrary());
    ASSERT_TRUE(twain.LoadSourceManager());
    // The counts must agree, because the tests use a position in descriptions as the index of the
    // source.
    ASSERT_EQ(twain.SourceCount(), static_cast<int>(descriptions.size()));
    // Only selects. Each test starts the probe itself, so it can first put old values into the
    // globals.
    scanserver::SelectedSource = selected;
  }

  // Keeps the rest of the basic source, such as its width of 8.5, and replaces only the resolution
  // capability.
  static json WithResolution(json x) {
    json d = testsupport::BasicSource("Probe");
    d["xResolution"] = std::move(x);
    return d;
  }

  // Takes the lock itself, so it must not be called by a test that already holds ScanJobLock. Such
  // tests read ResolutionList directly.
  static Strings Resolutions() {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    return scanserver::ResolutionList;
  }

  // Declared before the component, so it is destroyed after it and the folder exists as long as
  // the component does.
  testsupport::TwainSourceFolder sources;
  twain::TwainComponent twain;
};

// One resolution range as the source reports it. A row has either a list of expected texts or an
// error message; for an error row the list must end up empty.
struct RangeCase {
  const char* name;
  json min, max, step;
  const char* itemType;
  Strings expected;
  const char* error;  // nullptr: no error
};

class ProbeRange : public Probe, public ::testing::WithParamInterface<RangeCase> {};

// A standard resolution is kept when it lies within min and max and is a whole number of steps
// above min. In "GridStartsAtMinimum" 150 is (150 - 50) / 100 = 1 step and stays, while 200 would
// be 1.5 steps and is dropped.
TEST_P(ProbeRange, StandardResolutionsOnTheGrid) {
  const RangeCase& c = GetParam();
  Install({WithResolution({{"container", "range"},
                           {"itemType", c.itemType},
                           {"min", c.min},
                           {"max", c.max},
                           {"step", c.step}})});
  // A preset that the error rows check again at the end, to show that the kind was not determined
  // before the error.
  scanserver::WiaKind = 1;
  if (!c.error) {
    scanserver::LoadSourceParameters(twain);
    EXPECT_EQ(Resolutions(), c.expected);
    return;
  }
  try {
    scanserver::LoadSourceParameters(twain);
    FAIL() << "no error";
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message, c.error);
  }
  // Has to come before the lock below, since Resolutions locks the same mutex.
  EXPECT_TRUE(Resolutions().empty());
  EXPECT_FALSE(twain.GetSource(0)->Loaded()) << "the source is closed on the error path";
  EXPECT_EQ(scanserver::WiaKind, 1) << "DetectWiaKind has not run";
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  // The name and the sizes are stored before the resolutions are examined, so they survive the
  // error.
  EXPECT_EQ(scanserver::SourceProductName, "Probe");
  EXPECT_EQ(scanserver::PhysicalWidth, 8.5);
}

// All standard resolutions, in the ascending order in which a range yields them.
const Strings kAll = {"75", "100", "150", "200", "300", "600", "1200", "2400", "4800", "9600"};

// The range check comes before the division: with step 0, the range 10 to 60 holds no standard
// value and gives no error. From 50, the value 75 leads to 25 / 0; from 75 it leads to 0 / 0,
// which has a different message. For a step of 12.5 from 50, 75 is 2 steps and 200 is 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeRange,
    ::testing::Values(
        RangeCase{"Step25From50",
                  50,
                  1200,
                  25,
                  "FIX32",
                  {"75", "100", "150", "200", "300", "600", "1200"},
                  nullptr},
        RangeCase{"GridStartsAtMinimum", 50, 4800, 100, "FIX32", {"150"}, nullptr},
        RangeCase{"Step100From100", 100, 600, 100, "UINT16", {"100", "200", "300", "600"}, nullptr},
        RangeCase{"Step1", 75, 9600, 1, "INT32", kAll, nullptr},
        RangeCase{"BoundsInclusive", 75, 75, 5, "INT16", {"75"}, nullptr},
        RangeCase{"FractionalStep", 50, 200, 12.5, "FIX32", {"75", "100", "150", "200"}, nullptr},
        RangeCase{"StepZeroNothingInRange", 10, 60, 0, "FIX32", {}, nullptr},
        RangeCase{"AllBelowMinimum", 20000, 30000, 0, "UINT16", {}, nullptr},
        RangeCase{"StepZero", 50, 1200, 0, "FIX32", {}, "Floating point division by zero"},
        RangeCase{
            "StepZeroAtMinimum", 75, 1200, 0, "FIX32", {}, "Invalid floating point operation"}),
    [](const auto& info) { return std::string(info.param.name); });

// One capability that lists its values instead of giving a range, with the texts expected from it.
struct ListCase {
  const char* name;
  json capability;
  Strings expected;
};

class ProbeList : public Probe, public ::testing::WithParamInterface<ListCase> {};

// Listed values are not compared with the standard resolutions, sorted or freed of duplicates.
// Each is turned into text and cut to its whole part.
TEST_P(ProbeList, WholePartsInContainerOrder) {
  Install({WithResolution(GetParam().capability)});
  scanserver::LoadSourceParameters(twain);
  EXPECT_EQ(Resolutions(), GetParam().expected);
}

// The cut comes at the first point or comma: 200.5 gives "200", and "1.200,5" gives "1" because
// its point comes first. "300dpi" has neither and stays whole, and -5 is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeList,
    ::testing::Values(
        ListCase{"Fix32Enumeration",
                 {{"container", "enumeration"},
                  {"itemType", "FIX32"},
                  {"values", {100, 200.5, 300}},
                  {"current", 2}},
                 {"100", "200", "300"}},
        ListCase{"OneValue",
                 {{"container", "onevalue"}, {"itemType", "FIX32"}, {"value", 600}},
                 {"600"}},
        ListCase{
            "Duplicate",
            {{"container", "enumeration"}, {"itemType", "UINT16"}, {"values", {300, 150, 300}}},
            {"300", "150", "300"}},
        ListCase{"Array",
                 {{"container", "array"}, {"itemType", "INT16"}, {"values", {1200, -5, 75}}},
                 {"1200", "-5", "75"}},
        ListCase{"EmptyEnumeration",
                 {{"container", "enumeration"}, {"itemType", "UINT32"}, {"values", json::array()}},
                 {}},
        ListCase{"Strings",
                 {{"container", "array"},
                  {"itemType", "STR64"},
                  {"values", {"300dpi", "1.200,5", "7,5"}}},
                 {"300dpi", "1", "7"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Probe, Fix32WithACommaSeparatorGivesTheWholePart) {
  win::RegionalSettings s;
  // With this separator 150.75 becomes text with a comma, so a cut that looked only for a point
  // would leave the fraction in the list.
  s.DecimalSeparator = ',';
  win::SetRegionalOverride(s);
  Install({WithResolution(
      {{"container", "enumeration"}, {"itemType", "FIX32"}, {"values", {150.75, 300}}})});
  scanserver::LoadSourceParameters(twain);
  EXPECT_EQ(Resolutions(), (Strings{"150", "300"}));
}

TEST_F(Probe, UnsupportedResolutionLeavesTheListEmpty) {
  json d = testsupport::BasicSource("Probe");
  d.erase("xResolution");
  Install({d});
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    // An old entry shows that the probe empties the list even when the source does not report the
    // capability.
    scanserver::ResolutionList = {"old"};
  }
  scanserver::LoadSourceParameters(twain);
  EXPECT_TRUE(Resolutions().empty());
  std::vector<std::string> list;
  // The probe closes the source when it is done, so it is opened again here. The first false then
  // comes from the missing capability and the second from the closed source.
  twain.GetSource(0)->SetLoaded(true);
  EXPECT_FALSE(scanserver::AppendCapabilityValues(twain, ICAP_XRESOLUTION, list));
  twain.GetSource(0)->SetLoaded(false);
  EXPECT_FALSE(scanserver::AppendCapabilityValues(twain, ICAP_XRESOLUTION, list))
      << "a closed source";
  EXPECT_TRUE(list.empty());
}

// The sizes must be read before the unit is changed to inches. Read afterwards, a width of 21.5 cm
// would come back as about 8.46.
TEST_F(Probe, SizesInTheUnitAtOpeningThenResolutionsInInches) {
  json d = WithResolution({{"container", "onevalue"}, {"itemType", "UINT16"}, {"value", 300}});
  d["units"] = "centimeters";
  d["physicalWidth"] = 21.5;
  d["physicalHeight"] = 29.75;
  Install({d});
  scanserver::LoadSourceParameters(twain);
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  EXPECT_EQ(scanserver::PhysicalWidth, 21.5);
  EXPECT_EQ(scanserver::PhysicalHeight, 29.75);
  EXPECT_EQ(scanserver::ResolutionList, Strings{"300"});
  EXPECT_FALSE(twain.GetSource(0)->Loaded());
}

// Width and height are handled separately: the missing width leaves 1.25 in place, while the
// reported height replaces 2.5 with 14.
TEST_F(Probe, SizesNotReportedKeepTheirValues) {
  json d = testsupport::BasicSource("Probe");
  d.erase("physicalWidth");
  d["physicalHeight"] = 14;
  Install({d});
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::PhysicalWidth = 1.25;
    scanserver::PhysicalHeight = 2.5;
  }
  scanserver::LoadSourceParameters(twain);
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  EXPECT_EQ(scanserver::PhysicalWidth, 1.25);
  EXPECT_EQ(scanserver::PhysicalHeight, 14);
}

// Opening fails, so nothing that needs an open source changes: the width keeps its preset and the
// height its reset value. The old list is emptied all the same, and name and kind come from the
// identity, which is known without opening.
TEST_F(Probe, SourceThatCannotBeOpened) {
  json d = testsupport::BasicSource("HP Scan");
  d["identity"]["productFamily"] = "WIA";
  d["openFails"] = true;
  Install({d});
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::PhysicalWidth = 3.5;
    scanserver::ResolutionList = {"old"};
  }
  scanserver::LoadSourceParameters(twain);
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  EXPECT_EQ(scanserver::PhysicalWidth, 3.5);
  EXPECT_EQ(scanserver::PhysicalHeight, 0);
  EXPECT_TRUE(scanserver::ResolutionList.empty());
  EXPECT_EQ(scanserver::SourceProductName, "HP Scan");
  // The joined texts "WIA" and "HP Scan" contain both words, which gives kind 2.
  EXPECT_EQ(scanserver::WiaKind, 2);
}

// With index -1 the probe must return before it stores a name or determines the kind. The preset 1
// would otherwise be overwritten.
TEST_F(Probe, NoSelectionChangesNothing) {
  Install({testsupport::BasicSource("Probe")}, -1);
  scanserver::WiaKind = 1;
  scanserver::LoadSourceParameters(twain);
  EXPECT_TRUE(Resolutions().empty());
  EXPECT_EQ(scanserver::WiaKind, 1);
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  EXPECT_EQ(scanserver::SourceProductName, "");
}

TEST_F(Probe, EachLoadReplacesTheList) {
  json a = WithResolution({{"container", "array"}, {"itemType", "UINT16"}, {"values", {100, 200}}});
  json b = WithResolution({{"container", "array"}, {"itemType", "UINT16"}, {"values", {600}}});
  b["identity"]["productName"] = "Other";
  Install({a, b});
  scanserver::LoadSourceParameters(twain);
  // The second run on the same source would give four entries if the values were added to the old
  // list.
  scanserver::LoadSourceParameters(twain);
  EXPECT_EQ(Resolutions(), (Strings{"100", "200"})) << "the same source twice";
  scanserver::SelectedSource = 1;
  scanserver::LoadSourceParameters(twain);
  EXPECT_EQ(Resolutions(), Strings{"600"});
  std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
  EXPECT_EQ(scanserver::SourceProductName, "Other");
}

// Family and name are joined without a separator and searched regardless of letter case: "Scanner
// W" and "IA device" together contain WIA. WIA alone gives 1, WIA with HP gives 2, and HP without
// WIA gives 0.
TEST_F(Probe, WiaKindFromTheJoinedIdentityTexts) {
  const struct {
    const char* family;
    const char* name;
    int kind;
  } cases[] = {{"WIA Flatbed", "HP ScanJet", 2},
               {"wia flatbed", "hp scanjet", 2},
               {"HP", "ScanJet", 0},
               {"Scanner W", "IA device", 1},
               {"Scanner W", "IA HP", 2},
               {"HP W", "IA", 2},
               {"Flatbed", "Plain", 0},
               {"", "WIA", 1},
               {"H", "P WIA", 2},
               {"Wi", "A", 1}};
  std::vector<json> all;
  for (const auto& c : cases) {
    json d = testsupport::BasicSource(c.name);
    d["identity"]["productFamily"] = c.family;
    all.push_back(d);
  }
  Install(all);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    scanserver::SelectedSource = static_cast<int>(i);
    // No row expects 7, so a row with kind 0 passes only if the 0 was really stored.
    scanserver::WiaKind = 7;
    scanserver::DetectWiaKind(twain);
    EXPECT_EQ(scanserver::WiaKind, cases[i].kind) << cases[i].family << " + " << cases[i].name;
  }
}

}  // namespace
