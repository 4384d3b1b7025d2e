// The activity log in its box: lines as they were logged, in their place among other steps,
// in a box that stays editable and wraps, and that never holds up the main thread's queue.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/widgets/controls.h"
#include "station/core/scanserver_log.h"
#include "tests/support/core_qt.h"
#include "tests/support/window_app.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PumpUntil;

// A log box laid out as the main window's, shown, with one empty line; the log goes to it.
class LogBox : public testsupport::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window = std::make_unique<QWidget>();
    window->resize(427, 279);
    edit = new QPlainTextEdit(window.get());
    edit->setGeometry(0, 0, 427, 169);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo = std::make_unique<vcl::TMemo>(edit);
    memo->Lines().Add("");
    scanserver::SetLogToStdout(false);
    scanserver::SetLogSink([this](const std::string& line) { memo->Lines().Add(line); });
    window->show();
  }
  void TearDown() override {
    scanserver::SetLogSink(nullptr);
    scanserver::SetLogToStdout(true);
    memo.reset();
    window.reset();
    WindowTest::TearDown();
  }
  vcl::TMemoLines& Lines() { return memo->Lines(); }
  static std::string Message(const std::string& line) {
    return line.substr(line.find(' ', 11) + 1);
  }

  std::unique_ptr<QWidget> window;
  QPlainTextEdit* edit = nullptr;
  std::unique_ptr<vcl::TMemo> memo;
};

// A step posted after some lines finds exactly those lines in the box.
TEST_F(LogBox, AStepFindsEveryLineLoggedBeforeIt) {
  std::vector<int> counts;  // main thread
  std::thread([&] {
    for (int round = 0; round < 50; ++round) {
      for (int i = 0; i < 40; ++i) scanserver::AddLogLine("poll " + std::to_string(round));
      scanserver::PostToMainThread([&] { counts.push_back(Lines().Count()); });
    }
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return counts.size() == 50; }, 30s));
  for (int round = 0; round < 50; ++round)
    EXPECT_EQ(counts[static_cast<std::size_t>(round)], 1 + 40 * (round + 1)) << "round " << round;
  EXPECT_EQ(Message(Lines()[1]), "poll 0");
  EXPECT_EQ(Message(Lines()[2000]), "poll 49");
}

struct ExactCase {
  const char* name;
  std::string message;
};
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

std::string AllBytesButLineFeed() {
  std::string s;
  for (int c = 0; c < 256; ++c)
    if (c != '\n') s.push_back(static_cast<char>(c));
  return s;
}

class ExactLines : public LogBox, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(ExactLines, AreKeptByteForByte) {
  const std::string& message = GetParam().message;
  std::thread([&] {
    scanserver::AddLogLine(message);
    scanserver::AddLogLine("after");
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return Lines().Count() == 3; }));
  // Compared as a whole: a failure does not print 16 KB.
  EXPECT_TRUE(Message(Lines()[1]) == message) << GetParam().name;
  EXPECT_EQ(Message(Lines()[2]), "after");
  const std::string tail = message + "\n" + Lines()[2] + "\n";
  const std::string text = Lines().Text();
  ASSERT_GE(text.size(), tail.size());
  EXPECT_TRUE(text.substr(text.size() - tail.size()) == tail) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactLines,
    ::testing::Values(ExactCase{"Bad16KLine",
                                "Bad params: \"" + std::string(16384, 'x') + "\" from: 127.0.0.1"},
                      ExactCase{"EveryByteButLF", AllBytesButLineFeed()},
                      ExactCase{"CarriageReturns", "a\rb\r\rc\r"},
                      ExactCase{"CodePageHighHalf", "caf\xE9 \x80\x81\x8D\x9F\xA0\xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogBox, LinesReachTheBoxWithoutBeingRead) {
  std::thread([] { scanserver::AddLogLine("Server started"); }).join();
  ASSERT_TRUE(PumpUntil([&] { return edit->toPlainText().contains("Server started"); }));
  EXPECT_EQ(edit->textCursor().position(), edit->document()->characterCount() - 1)
      << "the caret follows the log";
}

TEST_F(LogBox, StaysEditableAndWrapsLongLines) {
  EXPECT_FALSE(edit->isReadOnly());
  EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  const std::string longMessage(600, 'w');
  scanserver::AddLogLine("first");
  scanserver::AddLogLine(longMessage);
  // The operator types while the lines are still on their way: they are in place first.
  edit->setFocus();
  QTest::keyClicks(edit, "typed");
  ASSERT_EQ(Lines().Count(), 4);
  EXPECT_EQ(Message(Lines()[2]), longMessage);
  EXPECT_EQ(Lines()[3], "typed");
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(Lines()[3], "type");

  scanserver::AddLogLine("later");
  ASSERT_EQ(Lines().Count(), 5);
  EXPECT_EQ(Lines()[3], "type");
  EXPECT_EQ(Message(Lines()[4]), "later");
  EXPECT_FALSE(edit->document()->isUndoAvailable()) << "a log line cannot be undone";

  // Drawn, the long line takes several rows of the box.
  testsupport::PumpFor(300ms);
  edit->viewport()->repaint();
  QTextBlock block = edit->document()->findBlockByNumber(2);
  ASSERT_NE(block.layout(), nullptr);
  EXPECT_GT(block.layout()->lineCount(), 1);
}

TEST_F(LogBox, SetTextAndClearReplaceLinesStillOnTheirWay) {
  Lines().Add("held");
  Lines().SetText("x\n");
  EXPECT_EQ(Lines().Text(), "x\n");
  Lines().Add("held");
  Lines().Clear();
  EXPECT_EQ(Lines().Count(), 0);
  testsupport::PumpFor(300ms);
  EXPECT_EQ(edit->toPlainText(), "");
}

// A flood of short polls and 16 KB bad lines from the network, then a scan start.
// It runs in time because appending is cheap; a box that laid out each line took tens of
// seconds here.
TEST_F(LogBox, AFloodOfLinesDoesNotHoldUpAPostedScanStart) {
  std::chrono::steady_clock::time_point posted, ran;
  bool started = false;
  std::thread([&] {
    const std::string longLine = "Bad params: \"" + std::string(16384, 'x') + "\" from: 127.0.0.1";
    for (int i = 0; i < 20000; ++i) {
      scanserver::AddLogLine("Wait...scanning is not complete...127.0.0.1");
      if (i % 20 == 0) scanserver::AddLogLine(longLine);
    }
    posted = std::chrono::steady_clock::now();
    scanserver::PostToMainThread([&] {
      ran = std::chrono::steady_clock::now();
      started = true;
    });
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return started; }, 120s));
  EXPECT_LT(ran - posted, 10s);
  EXPECT_EQ(Lines().Count(), 1 + 20000 + 1000);
}

}  // namespace
