// The controls of the window layer: when their events run, and what their texts hold.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/widgets/ansi.h"
#include "platform/vcl/widgets/forms.h"
#include "tests/support/window_app.h"

namespace {

// Checks each control wrapper around a real Qt widget: when its event handler runs, where an
// exception from that handler goes, and what text or picture it holds. Widgets are created as
// children of window, which owns and deletes them, while the wrappers are locals of the test.
// Changes come both from code and from simulated keys and clicks, as the two can differ in error
// handling. The AnsiText tests cover the conversion between bytes and Unicode text.
class Controls : public testsupport::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window = std::make_unique<QWidget>();
    vcl::SetExceptionHandler([this](const std::string& m) { handled.push_back(m); });
  }
  void TearDown() override {
    // Removed first, because the handler captures this fixture.
    vcl::SetExceptionHandler(nullptr);
    window.reset();
    WindowTest::TearDown();
  }
  std::unique_ptr<QWidget> window;
  std::vector<std::string> handled;  // texts that reached the default exception handling
};

TEST_F(Controls, EditChangeRunsOnlyWhenTheTextDiffers) {
  vcl::TEdit edit(new QLineEdit(window.get()));
  std::vector<std::string> seen;
  edit.OnChange = [&](vcl::TObject* sender) {
    EXPECT_EQ(sender, &edit);
    // Reading the text inside the handler shows that the new value is already in place when the
    // event runs.
    seen.push_back(edit.Text());
  };
  struct Step {
    const char* set;
    // The comparison is with the current text and respects case: abc to ABC is a change, abc to
    // abc is not, nor is setting an empty text on a new edit.
    bool changes;
  } steps[] = {{"", false}, {"abc", true}, {"abc", false}, {"ABC", true}, {"", true}, {"", false}};
  std::vector<std::string> expected;
  for (const Step& s : steps) {
    edit.SetText(s.set);
    if (s.changes) expected.push_back(s.set);
    EXPECT_EQ(seen, expected) << "after SetText(\"" << s.set << "\")";
  }
}

TEST_F(Controls, TypingIntoTheEditRunsChangeForEveryKeystroke) {
  auto* line = new QLineEdit(window.get());
  vcl::TEdit edit(line);
  std::vector<std::string> seen;
  edit.OnChange = [&](vcl::TObject*) { seen.push_back(edit.Text()); };
  // Each key is a change of its own, so the handler sees the intermediate texts as well as the
  // last one.
  QTest::keyClicks(line, "abc");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab", "abc"}));
  QTest::keyClick(line, Qt::Key_Backspace);
  EXPECT_EQ(seen.back(), "ab");
}

TEST_F(Controls, EditHasNoLengthLimitAndKeepsEveryByte) {
  vcl::TEdit edit(new QLineEdit(window.get()));
  std::string all;
  for (int c = 1; c < 256; ++c) {
    // Line breaks are left out because the edit holds a single line, and the loop starts at 1 to
    // skip NUL. That leaves 253 byte values.
    if (c != '\n' && c != '\r') all.push_back(static_cast<char>(c));
  }
  // Well above 32767, the default maximum length of a QLineEdit, so that default must have been
  // lifted.
  std::string longText(100000, 'x');
  for (const std::string& text : {all, longText}) {
    edit.SetText(text);
    EXPECT_EQ(edit.Text(), text);
  }
}

TEST_F(Controls, AnExceptionInTheChangeHandlerGoesToTheDefaultHandling) {
  vcl::TEdit edit(new QLineEdit(window.get()));
  edit.OnChange = [](vcl::TObject*) {
    throw vcl::ERegistryException("Failed to set data for 'Description'");
  };
  edit.SetText("x");  // does not throw to the caller
  // The text arrives at the handler installed in SetUp. The edit keeps its new value, since the
  // change was made before the event ran.
  EXPECT_EQ(handled, (std::vector<std::string>{"Failed to set data for 'Description'"}));
  EXPECT_EQ(edit.Text(), "x");
}

TEST_F(Controls, CheckBoxClickRunsOnANewStateWhenAHandlerIsAttached) {
  auto* qbox = new QCheckBox(window.get());
  vcl::TCheckBox box(qbox);
  int clicks = 0;
  box.SetChecked(true);  // no handler: nothing runs
  EXPECT_TRUE(box.Checked());
  box.OnClick = [&](vcl::TObject* sender) {
    EXPECT_EQ(sender, &box);
    ++clicks;
  };
  // Setting the state it already has is not a click, even with a handler attached.
  box.SetChecked(true);  // same state
  EXPECT_EQ(clicks, 0);
  box.SetChecked(false);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(box.Checked());
  // Aimed near the left edge, where the indicator is. The box has no text, so a click in its
  // middle could miss the part that reacts.
  QTest::mouseClick(qbox, Qt::LeftButton, {}, QPoint(5, qbox->height() / 2));
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(box.Checked());
  qbox->setFocus();
  QTest::keyClick(qbox, Qt::Key_Space);
  EXPECT_EQ(clicks, 3);
  EXPECT_FALSE(box.Checked());
}

// Start-up ticks the boxes with their handlers detached; the handler is kept aside, not lost.
TEST_F(Controls, CheckBoxWithDetachedHandlerChangesSilently) {
  vcl::TCheckBox box(new QCheckBox(window.get()));
  int clicks = 0;
  box.OnClick = [&](vcl::TObject*) { ++clicks; };
  vcl::TNotifyEvent kept = std::move(box.OnClick);
  // Moving a handler out does not promise to leave it empty, so it is cleared explicitly before
  // the state changes.
  box.OnClick = nullptr;
  box.SetChecked(true);
  box.OnClick = std::move(kept);
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(box.Checked());
  // Proves that the handler put back is the original one and still works.
  box.SetChecked(false);
  EXPECT_EQ(clicks, 1);
}

TEST_F(Controls, CheckBoxHandlerErrorReachesWhoeverSetTheState) {
  auto* qbox = new QCheckBox(window.get());
  vcl::TCheckBox box(qbox);
  box.OnClick = [](vcl::TObject*) { throw vcl::Exception("boom"); };
  // Unlike SetText of an edit, SetChecked lets the handler's exception through to its caller, and
  // the default handling hears nothing of it.
  EXPECT_THROW(box.SetChecked(true), vcl::Exception);
  EXPECT_TRUE(handled.empty());
  // A user click has no calling code to receive the exception, so this time it goes to the default
  // handling.
  QTest::mouseClick(qbox, Qt::LeftButton, {}, QPoint(5, qbox->height() / 2));  // a user click
  EXPECT_EQ(handled, (std::vector<std::string>{"boom"}));
}

// Starts from initialText, adds each entry of adds as a line, then expects this line count and
// this whole text.
struct MemoCase {
  const char* name;
  std::vector<std::string> adds;
  const char* initialText;
  int count;
  std::string text;
};
void PrintTo(const MemoCase& c, std::ostream* os) { *os << c.name; }

class MemoLines : public Controls, public ::testing::WithParamInterface<MemoCase> {};

TEST_P(MemoLines, CountsLinesAsTheClassLibraryDoes) {
  const MemoCase& c = GetParam();
  auto* edit = new QPlainTextEdit(window.get());
  vcl::TMemo memo(edit);
  memo.Lines().SetText(c.initialText);
  for (const std::string& line : c.adds) memo.Lines().Add(line);
  EXPECT_EQ(memo.Lines().Count(), c.count);
  EXPECT_EQ(memo.Lines().Text(), c.text);
  // Reading one past the end or at -1 gives an empty text and does not throw, unlike the panels of
  // a status bar.
  EXPECT_EQ(memo.Lines()[c.count], "");
  EXPECT_EQ(memo.Lines()[-1], "");
}

// A break ends a line and does not begin another, so one added empty line gives "\n" and a count
// of 1. Text typed without a final break gets one before the next line is added: "typed" plus x
// gives "typed\nx\n", the same as when the break was already there.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoLines,
    ::testing::Values(MemoCase{"Empty", {}, "", 0, ""}, MemoCase{"OneEmptyLine", {""}, "", 1, "\n"},
                      MemoCase{"LogAfterEmptyLine", {"", "a", "b"}, "", 3, "\na\nb\n"},
                      MemoCase{"TypedTextWithoutBreak", {"x"}, "typed", 2, "typed\nx\n"},
                      MemoCase{"TypedTextWithBreak", {"x"}, "typed\n", 2, "typed\nx\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Controls, MemoLinesAreReadBack) {
  vcl::TMemo memo(new QPlainTextEdit(window.get()));
  memo.Lines().Add("");
  memo.Lines().Add("12/21/2026 10:00:00 Server started");
  // Two bytes above 127 that pass through the widget's Unicode text and must come back as the same
  // bytes.
  memo.Lines().Add("caf\xE9 \x80");
  ASSERT_EQ(memo.Lines().Count(), 3);
  EXPECT_EQ(memo.Lines()[0], "");
  EXPECT_EQ(memo.Lines()[1], "12/21/2026 10:00:00 Server started");
  EXPECT_EQ(memo.Lines()[2], "caf\xE9 \x80");
}

TEST_F(Controls, StatusPanelsOutsideTheListAreAnError) {
  auto* frame = new QFrame(window.get());
  auto* p0 = new QLabel(frame);
  // The panel reports the width of its label, so the label is given a known size.
  p0->resize(200, 19);
  vcl::TStatusBar bar(frame, {p0});
  bar.Panels()[0].SetText("Select a scanner!!");
  EXPECT_EQ(bar.Panels()[0].Text(), "Select a scanner!!");
  EXPECT_EQ(bar.Panels()[0].Width(), 200);
  // The bar has one panel, so 1 is the first index past the end.
  EXPECT_THROW(bar.Panels()[1], vcl::Exception);
  EXPECT_THROW(bar.Panels()[-1], vcl::Exception);
}

TEST_F(Controls, ImageListTakesOnlyPicturesOfItsSize) {
  vcl::TImageList list(32, 32);
  list.Add(":/images/button0.png");
  EXPECT_EQ(list.Count(), 1);
  // A picture of another size and a file that cannot be read raise the same exception, and neither
  // changes the count.
  EXPECT_THROW(list.Add(":/images/quorvix-64.png"), vcl::EInvalidGraphic);
  EXPECT_THROW(list.Add("/nonexistent/picture.png"), vcl::EInvalidGraphic);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_FALSE(list.Icon(0).isNull());
  // Asking for an icon outside the list gives a null icon instead of an error, so a button with a
  // wrong index just shows nothing.
  EXPECT_TRUE(list.Icon(1).isNull());
  EXPECT_TRUE(list.Icon(-1).isNull());
}

TEST_F(Controls, ToolButtonClicksOnlyWhileEnabled) {
  auto* frame = new QFrame(window.get());
  auto* qbutton = new QToolButton(frame);
  vcl::TToolBar bar(frame);
  vcl::TToolButton button(qbutton, bar);
  int clicks = 0;
  button.OnClick = [&](vcl::TObject* sender) {
    EXPECT_EQ(sender, &button);
    ++clicks;
  };
  window->show();
  QTest::mouseClick(qbutton, Qt::LeftButton);
  // Click from code follows the same rule as the mouse: it counts while the button is enabled and
  // does nothing once it is disabled.
  button.Click();
  EXPECT_EQ(clicks, 2);
  button.SetEnabled(false);
  QTest::mouseClick(qbutton, Qt::LeftButton);
  button.Click();
  EXPECT_EQ(clicks, 2);
  // The button does not take the keyboard focus away from the control the user is working in.
  EXPECT_EQ(qbutton->focusPolicy(), Qt::NoFocus);
}

TEST_F(Controls, ToolButtonShowsThePictureOfItsIndex) {
  auto* frame = new QFrame(window.get());
  auto* qbutton = new QToolButton(frame);
  vcl::TToolBar bar(frame);
  vcl::TToolButton button(qbutton, bar);
  button.SetImageIndex(1);
  // The index is remembered without a list, and the picture appears as soon as SetImages supplies
  // one.
  EXPECT_TRUE(qbutton->icon().isNull());  // no image list yet
  vcl::TImageList list(32, 32);
  list.Add(":/images/button0.png");
  list.Add(":/images/button1.png");
  bar.SetImages(&list);
  // Icons cannot be compared directly, so both are rendered at 32 by 32 and compared as images.
  EXPECT_EQ(qbutton->icon().pixmap(32, 32).toImage(), list.Icon(1).pixmap(32, 32).toImage());
  button.SetImageIndex(0);
  EXPECT_EQ(qbutton->icon().pixmap(32, 32).toImage(), list.Icon(0).pixmap(32, 32).toImage());
  // The list holds indexes 0 and 1. With 7 the old picture goes away, but the number is kept as it
  // was set.
  button.SetImageIndex(7);
  EXPECT_TRUE(qbutton->icon().isNull());
  EXPECT_EQ(button.ImageIndex(), 7);
}

TEST_F(Controls, ControlsOutliveTheirWidgetsSafely) {
  auto* line = new QLineEdit(window.get());
  vcl::TEdit edit(line);
  int changes = 0;
  edit.OnChange = [&](vcl::TObject*) { ++changes; };
  window.reset();  // the form destroyed its widgets
  // The wrapper notices that Qt has deleted its widget. From then on setting the text does
  // nothing, reading it gives an empty text and no event runs.
  EXPECT_EQ(edit.Widget(), nullptr);
  edit.SetText("x");
  EXPECT_EQ(edit.Text(), "");
  EXPECT_EQ(changes, 0);
}

TEST(AnsiText, EveryByteComesBackUnchanged) {
  std::string all;
  // Counts in an int because a char cannot reach 256 and the loop would not end. NUL is included
  // here, so the conversion may not stop at it.
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(vcl::QStringToAnsi(vcl::AnsiToQString(all)), all);
}

TEST(AnsiText, CodePageCharactersMapBothWays) {
  struct Case {
    char byte;
    char16_t unicode;
  } cases[] = {{'\x80', 0x20AC}, {'\x9F', 0x0178}, {'\xE9', 0x00E9}, {'\x8D', 0x008D}, {'A', 'A'}};
  for (const Case& c : cases) {
    const QString q = vcl::AnsiToQString(std::string(1, c.byte));
    ASSERT_EQ(q.size(), 1);
    // Converted to a number because a raw byte above 127 would be unreadable in the failure
    // message.
    EXPECT_EQ(q[0].unicode(), c.unicode) << int(static_cast<unsigned char>(c.byte));
    EXPECT_EQ(vcl::QStringToAnsi(QString(QChar(c.unicode))), std::string(1, c.byte));
  }
}

TEST(AnsiText, CharactersOutsideTheCodePageBecomeOneQuestionMarkEach) {
  // The euro sign exists in the code page as 0x80; the Cyrillic letter does not and becomes a
  // question mark.
  EXPECT_EQ(vcl::QStringToAnsi(QString::fromUtf8("a\xE2\x82\xAC\xD0\x96z")),
            "a\x80?z");                                                         // euro, Cyrillic
  // QString stores this character as two 16-bit units, but it must count as one character and give
  // a single question mark.
  EXPECT_EQ(vcl::QStringToAnsi(QString::fromUtf8("\xF0\x9F\x98\x80!")), "?!");  // beyond 16 bits
}

}  // namespace
