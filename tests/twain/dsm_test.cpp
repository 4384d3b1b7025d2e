// The source manager: its catalog, its state machine and its status reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/twain/raw_dsm.h"

namespace twaintest {
namespace {

// The files are all written before OpenDsm, because the catalog is read at that moment. Three of
// the six descriptions are bad in different ways, and each must be reported without stopping the
// ones after it: "f-third" still has to appear.
TEST_F(RawDsm, ListsSourcesInFileNameOrderAndSkipsMalformedOnes) {
  sources.WriteSource("b-second", testsupport::BasicSource("Second"));
  sources.WriteSource("a-first", testsupport::BasicSource("First"));
  sources.Write("c-broken", "{\"identity\": ");
  // 35 characters here and 34 in "f-third" test both sides of the name limit.
  auto longName = testsupport::BasicSource(std::string(35, 'L'));
  sources.WriteSource("d-long-name", longName);
  auto wrongType = testsupport::BasicSource("Wrong");
  // This is well-formed JSON with a string where a number belongs, so it gets past the parser and
  // must be caught by the field's type check.
  wrongType["images"] = "2";
  sources.WriteSource("e-wrong-type", wrongType);
  std::ofstream(sources.Path() + "/notes.txt") << "not a description";  // not a .json file
  sources.WriteSource("f-third", testsupport::BasicSource(std::string(34, 'T')));

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(OpenDsm(), TWRC_SUCCESS);
  const std::string err = ::testing::internal::GetCapturedStderr();

  const auto list = Enumerate();
  std::vector<std::string> names;
  for (const auto& id : list) names.push_back(ProductName(id));
  ASSERT_EQ(names.size(), 3u) << err;
  EXPECT_EQ(names[0], "First");
  EXPECT_EQ(names[1], "Second");
  EXPECT_EQ(names[2], std::string(34, 'T'));
  EXPECT_NE(err.find("c-broken.json: bad JSON"), std::string::npos) << err;
  EXPECT_NE(err.find("d-long-name.json: \"productName\" has 35 characters"), std::string::npos)
      << err;
  EXPECT_NE(err.find("e-wrong-type.json: \"images\" must be an integer"), std::string::npos) << err;
  EXPECT_EQ(err.find("notes.txt"), std::string::npos) << err;
  for (const auto& id : list) {
    // The unary plus makes a temporary of the value, so the macro binds its reference to that and
    // not to the field inside the identity.
    EXPECT_NE(+id.Id, 0u);
    EXPECT_EQ(id.ProtocolMajor, 1);
    EXPECT_EQ(id.ProtocolMinor, 9);
  }
}

// An empty catalog is not an error: the manager still opens, and the first enumeration call
// reports the end of the list instead of a failure.
TEST_F(RawDsm, NoFolderMeansNoSources) {
  unsetenv("TWAIN_SOURCES_DIR");
  ASSERT_EQ(OpenDsm(), TWRC_SUCCESS);
  TW_IDENTITY id{};
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_ENDOFLIST);
}

TEST_F(RawDsm, OpensByIdOrByProductName) {
  sources.WriteSource("a", testsupport::BasicSource("Alpha"));
  sources.WriteSource("b", testsupport::BasicSource("Beta"));
  ASSERT_EQ(OpenDsm(), TWRC_SUCCESS);
  const auto list = Enumerate();
  ASSERT_EQ(list.size(), 2u);
  // Only the name is filled in and the Id stays 0, so the manager has to search by name. It writes
  // the Id back, which must then equal that of the second listed source.
  TW_IDENTITY byName{};
  std::strcpy(byName.ProductName, "Beta");
  ASSERT_EQ(OpenSource(byName), TWRC_SUCCESS);
  EXPECT_EQ(+byName.Id, +list[1].Id);
  // This copy carries the Id from the list. Beta is still open at this point, so the call also
  // shows that two sources can be open together.
  TW_IDENTITY byId = list[0];
  ASSERT_EQ(OpenSource(byId), TWRC_SUCCESS);
  TW_IDENTITY unknown{};
  std::strcpy(unknown.ProductName, "Gamma");
  EXPECT_EQ(OpenSource(unknown), TWRC_FAILURE);
  // No source was opened that could hold the reason, so the status is asked of the manager, with a
  // null destination.
  EXPECT_EQ(Status(nullptr), TWCC_NODS);
}

TEST_F(RawDsm, SourceThatCannotBeOpenedStaysClosed) {
  auto d = testsupport::BasicSource("Broken");
  d["openFails"] = true;
  sources.WriteSource("a", d);
  ASSERT_EQ(OpenDsm(), TWRC_SUCCESS);
  auto id = Enumerate().at(0);
  EXPECT_EQ(OpenSource(id), TWRC_FAILURE);
  EXPECT_EQ(Status(nullptr), TWCC_CHECKDEVICEONLINE);
  // The Id is one the manager listed, so the request does reach a known source. It fails with a
  // sequence error because the failed open left that source closed.
  TW_CAPABILITY cap{ICAP_XRESOLUTION, TWON_DONTCARE16, nullptr};
  EXPECT_EQ(Call(&id, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
  EXPECT_EQ(Status(&id), TWCC_SEQERROR);
}

TEST_F(RawDsm, StatusIsTheLastTripletsAndReadOnce) {
  sources.WriteSource("a", testsupport::BasicSource("Alpha"));
  ASSERT_EQ(OpenDsm(), TWRC_SUCCESS);
  auto id = Enumerate().at(0);
  ASSERT_EQ(OpenSource(id), TWRC_SUCCESS);
  // No capability has this code here. The container starts as null and must stay null after the
  // failure, so the caller has nothing to free.
  TW_CAPABILITY cap{0x7777, TWON_DONTCARE16, nullptr};
  EXPECT_EQ(Call(&id, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
  EXPECT_TRUE(cap.hContainer == nullptr);
  EXPECT_EQ(Status(&id), TWCC_CAPUNSUPPORTED);
  // The first read cleared the condition code, so a second read finds success.
  EXPECT_EQ(Status(&id), TWCC_SUCCESS);
  // An unknown data type is a protocol error, unlike the unknown capability above, which is a
  // valid triplet with an unsupported subject.
  EXPECT_EQ(Call(&id, DG_CONTROL, 0x0777, MSG_GET, &cap), TWRC_FAILURE);
  EXPECT_EQ(Status(&id), TWCC_BADPROTOCOL);
  // This Id belongs to no listed source, so the manager itself keeps the condition code and is
  // asked for it.
  TW_IDENTITY stranger{};
  stranger.Id = 99999;
  EXPECT_EQ(Call(&stranger, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
  EXPECT_EQ(Status(nullptr), TWCC_BADDEST);
}

// A triplet that the state machine refuses in the given state.
struct SeqCase {
  const char* name;
  int state;  // 2 manager loaded, 3 open, 4 source open, 5 enabled, 6 ready, 7 transferring
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
  bool toSource;  // sent to the source (else to the manager)
};

// Each case brings a new source to one state and then sends a single triplet. The members below
// hold plausible data for it, so that the state is the reason for the refusal and not a bad
// argument.
class StateMachine : public RawDsm, public ::testing::WithParamInterface<SeqCase> {
 protected:
  // Reaches the state; the source's identity in `id`.
  void Reach(int state) {
    auto d = testsupport::BasicSource("Seq");
    // In state 5 the long delay keeps the source from becoming ready before the triplet is sent;
    // with 0 it could already be in state 6.
    d["delayMs"] = state == 5 ? 60000 : 0;  // stays enabled, or becomes ready at once
    sources.WriteSource("seq", d);
    // The steps build on each other and the function leaves once the wanted state is reached:
    // state 5 runs the open, open source and enable steps, then returns before the wait.
    if (state < 3) return;
    ASSERT_EQ(OpenDsm(), TWRC_SUCCESS);
    id = Enumerate().at(0);
    if (state < 4) return;
    ASSERT_EQ(OpenSource(id), TWRC_SUCCESS);
    if (state < 5) return;
    ASSERT_EQ(Enable(id), TWRC_SUCCESS);
    if (state < 6) return;
    ASSERT_EQ(posts.WaitFor(1), std::vector<TW_UINT16>{MSG_XFERREADY});
    if (state < 7) return;
    // A finished transfer that is not followed by MSG_ENDXFER leaves the source in state 7. The
    // image goes to a local variable, so that the member `handle` stays null for the test's last
    // check.
    TW_HANDLE dib = nullptr;
    ASSERT_EQ(Call(&id, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
    std::free(dib);
  }

  // Picks the member that matches the data type. Types without one get null, as DAT_IMAGEFILEXFER
  // does, which takes no data.
  TW_MEMREF DataFor(TW_UINT16 dat) {
    switch (dat) {
      case DAT_CAPABILITY:
        return &cap;
      case DAT_USERINTERFACE:
        return &ui;
      case DAT_PENDINGXFERS:
        return &pending;
      case DAT_IMAGELAYOUT:
        return &layout;
      case DAT_IMAGENATIVEXFER:
        return &handle;
      case DAT_SETUPFILEXFER:
        return &setup;
      case DAT_IDENTITY:
        return &id;
      case DAT_PARENT:
        return &parent;
      default:
        return nullptr;
    }
  }

  TW_IDENTITY id{};
  // A one-value container laid out as 16-bit words: the item type, then the two halves of a 32-bit
  // item, here 0. It is declared before `cap`, which points at it.
  TW_UINT16 unitsItem[3] = {TWTY_UINT16, 0, 0};
  TW_CAPABILITY cap{ICAP_UNITS, TWON_ONEVALUE, unitsItem};
  TW_USERINTERFACE ui{0, 0, posts.Window()};
  TW_PENDINGXFERS pending{};
  // The frame is left 0, top 0, right 1, bottom 1, each number given as a whole part and a
  // fraction; the document, page and frame numbers follow.
  TW_IMAGELAYOUT layout{{{0, 0}, {0, 0}, {1, 0}, {1, 0}}, 1, 1, 1};
  TW_HANDLE handle = nullptr;
  TW_SETUPFILEXFER setup{"/tmp/x.bmp", TWFF_BMP, 0};
  TW_HANDLE parent = posts.Window();
};

TEST_P(StateMachine, RefusesOutOfSequenceTriplets) {
  const SeqCase& c = GetParam();
  Reach(c.state);
  // A failed ASSERT in Reach returns from Reach alone. Without this check the triplet would be
  // sent in the wrong state.
  if (HasFatalFailure()) return;
  TW_IDENTITY* dest = c.toSource ? &id : nullptr;
  EXPECT_EQ(Call(dest, c.dg, c.dat, c.msg, DataFor(c.dat)), TWRC_FAILURE);
  EXPECT_EQ(Status(dest), TWCC_SEQERROR);
  EXPECT_EQ(handle, nullptr) << "no image for a refused transfer";
}

// FileXferWithNativeMechanism differs from its neighbours: state 6 does allow a transfer, but
// Reach leaves the native mechanism in force, so a file transfer is out of sequence.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateMachine,
    ::testing::Values(
        SeqCase{"IdentityBeforeOpenDsm", 2, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, false},
        SeqCase{"OpenDsmTwice", 3, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, false},
        SeqCase{"CapabilityOfClosedSource", 3, DG_CONTROL, DAT_CAPABILITY, MSG_GET, true},
        SeqCase{"CloseClosedSource", 3, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, false},
        SeqCase{"OpenSourceTwice", 4, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, false},
        SeqCase{"CloseDsmWithSourceOpen", 4, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, false},
        SeqCase{"DisableWhenOpen", 4, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, true},
        SeqCase{"EndXferWhenOpen", 4, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, true},
        SeqCase{"ResetWhenOpen", 4, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, true},
        SeqCase{"FileXferWhenOpen", 4, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, true},
        SeqCase{"NativeXferWhenOpen", 4, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, true},
        SeqCase{"SetCapabilityWhenEnabled", 5, DG_CONTROL, DAT_CAPABILITY, MSG_SET, true},
        SeqCase{"ResetCapabilityWhenEnabled", 5, DG_CONTROL, DAT_CAPABILITY, MSG_RESET, true},
        SeqCase{"LayoutWhenEnabled", 5, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, true},
        SeqCase{"EnableTwice", 5, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, true},
        SeqCase{"CloseWhenEnabled", 5, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, false},
        SeqCase{"EndXferBeforeReady", 5, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, true},
        SeqCase{"NativeXferBeforeReady", 5, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, true},
        SeqCase{"DisableWhenReady", 6, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, true},
        SeqCase{"CloseWhenReady", 6, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, false},
        SeqCase{"FileXferWithNativeMechanism", 6, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, true},
        SeqCase{"SetCapabilityWhenReady", 6, DG_CONTROL, DAT_CAPABILITY, MSG_SET, true},
        SeqCase{"ResetWhileTransferring", 7, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, true},
        SeqCase{"SecondXferWhileTransferring", 7, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, true},
        SeqCase{"SetupWhileTransferring", 7, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, true},
        SeqCase{"DisableWhileTransferring", 7, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One ready message covers both images: the second transfer starts without another wait. The count
// goes from 2 to 1 to 0 as each transfer is ended, and at 0 the source is back in state 5, where
// MSG_DISABLEDS is accepted again.
TEST_F(RawDsm, PendingTransfersCountDownToEnabled) {
  auto d = testsupport::BasicSource("Two");
  d["images"] = 2;
  sources.WriteSource("two", d);
  ASSERT_EQ(OpenDsm(), TWRC_SUCCESS);
  auto id = Enumerate().at(0);
  ASSERT_EQ(OpenSource(id), TWRC_SUCCESS);
  ASSERT_EQ(Enable(id), TWRC_SUCCESS);
  ASSERT_EQ(posts.WaitFor(1).size(), 1u);
  TW_PENDINGXFERS p{};
  ASSERT_EQ(Call(&id, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p), TWRC_SUCCESS);
  EXPECT_EQ(p.Count, 2);
  for (int expected : {1, 0}) {
    TW_HANDLE dib = nullptr;
    ASSERT_EQ(Call(&id, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
    std::free(dib);
    ASSERT_EQ(Call(&id, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
    EXPECT_EQ(p.Count, expected);
  }
  TW_USERINTERFACE ui{};
  EXPECT_EQ(Call(&id, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
}

// The header's colour count and the real palette size are separate fields because they can differ:
// a gray image may say 0 and still carry 256 entries.
struct NativeHeaderCase {
  const char* name;
  const char* pixelType;
  bool colorsUsedZero;  // the description's setting
  std::uint16_t bitCount;
  std::uint32_t colorsUsed;  // as the header says
  std::uint32_t palette;     // entries before the rows
};

class NativeHeader : public RawDsm, public ::testing::WithParamInterface<NativeHeaderCase> {};

TEST_P(NativeHeader, SaysWhatTheDescriptionAsks) {
  const NativeHeaderCase& c = GetParam();
  auto d = testsupport::BasicSource("Native");
  d["pixelTypes"] = {c.pixelType};
  d["nativeColorsUsedZero"] = c.colorsUsedZero;
  sources.WriteSource("native", d);
  ASSERT_EQ(OpenDsm(), TWRC_SUCCESS);
  auto id = Enumerate().at(0);
  ASSERT_EQ(OpenSource(id), TWRC_SUCCESS);
  ASSERT_EQ(Enable(id), TWRC_SUCCESS);
  ASSERT_EQ(posts.WaitFor(1), std::vector<TW_UINT16>{MSG_XFERREADY});
  TW_HANDLE dib = nullptr;
  ASSERT_EQ(Call(&id, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
  // The image is one block: a 40-byte info header, the palette, then the rows.
  const auto* p = static_cast<const unsigned char*>(dib);
  std::uint16_t bitCount = 0;
  std::uint32_t colorsUsed = 0;
  // In that header the bit count is at offset 14 and the number of colours used at offset 32.
  std::memcpy(&bitCount, p + 14, 2);
  std::memcpy(&colorsUsed, p + 32, 4);
  EXPECT_EQ(bitCount, c.bitCount);
  EXPECT_EQ(colorsUsed, c.colorsUsed);
  // Entry i must be the gray level i as blue, green, red and a zero byte. It starts at 40 + 4 * i,
  // so entry 255 is at 1060 and the rows follow at 1064. For the RGB case the loop runs zero
  // times.
  for (std::uint32_t i = 0; i < c.palette; ++i) {
    const unsigned char gray = static_cast<unsigned char>(i);
    const unsigned char entry[4] = {gray, gray, gray, 0};
    ASSERT_EQ(std::memcmp(p + 40 + 4 * i, entry, 4), 0) << "palette entry " << i;
  }
  std::free(dib);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, NativeHeader,
    ::testing::Values(NativeHeaderCase{"GrayCountsItsPalette", "gray", false, 8, 256, 256},
                      NativeHeaderCase{"GrayColourCountZero", "gray", true, 8, 0, 256},
                      NativeHeaderCase{"RgbUnchanged", "rgb", true, 24, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The delay is ten minutes, so a disable that waited for the scan would stall the test run.
// Closing succeeds only if the disable has really taken the source out of state 5.
TEST_F(RawDsm, DisableStopsAWaitingScanAtOnce) {
  auto d = testsupport::BasicSource("Slow");
  d["delayMs"] = 600000;
  sources.WriteSource("slow", d);
  ASSERT_EQ(OpenDsm(), TWRC_SUCCESS);
  auto id = Enumerate().at(0);
  ASSERT_EQ(OpenSource(id), TWRC_SUCCESS);
  ASSERT_EQ(Enable(id), TWRC_SUCCESS);
  TW_USERINTERFACE ui{};
  EXPECT_EQ(Call(&id, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
}

}  // namespace
}  // namespace twaintest
