// The main window as the layout makes it: geometry, texts, hints, pictures and tab order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <memory>

#include "platform/vcl/core/timer.h"
#include "station/window/scanserver.h"
#include "tests/support/window_app.h"

namespace {

// Builds a TForm1 directly, without the application object's CreateForm. The form is made after
// the base set-up and destroyed before the base tear-down, so it lives wholly inside what the base
// provides.
class MainWindowLayout : public testsupport::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    form = std::make_unique<TForm1>();
  }
  void TearDown() override {
    form.reset();
    WindowTest::TearDown();
  }
  std::unique_ptr<TForm1> form;
};

// The control that a member of the window holds.
template <auto Member>
vcl::TControl* ControlOf(TForm1& f) {
  // The members are smart pointers to different control types; returning through the base pointer
  // gives every instantiation the one signature that Box::get can store.
  return (f.*Member).get();
}

struct Box {
  const char* name;
  vcl::TControl* (*get)(TForm1&);
  int left, top, width, height;
};

// The tool buttons must follow one another without gaps: 0+39=39, 39+18=57, 57+39=96, 96+17=113.
// The status bar ends at 260+19=279, the client height. When one width changes, the lefts after it
// change too.
TEST_F(MainWindowLayout, EveryControlSitsWhereTheLayoutPutsIt) {
  const Box boxes[] = {
      {"Memo1", ControlOf<&TForm1::Memo1>, 0, 0, 427, 169},
      {"Edit1", ControlOf<&TForm1::Edit1>, 184, 176, 233, 21},
      {"ToolBar1", ControlOf<&TForm1::ToolBar1>, 8, 208, 169, 41},
      {"CheckBox2", ControlOf<&TForm1::CheckBox2>, 184, 208, 217, 17},
      {"CheckBox1", ControlOf<&TForm1::CheckBox1>, 184, 232, 225, 17},
      {"StatusBar1", ControlOf<&TForm1::StatusBar1>, 0, 260, 427, 19},
      {"ToolButton1", ControlOf<&TForm1::ToolButton1>, 0, 2, 39, 38},
      {"ToolButton2", ControlOf<&TForm1::ToolButton2>, 39, 2, 18, 38},
      {"ToolButton3", ControlOf<&TForm1::ToolButton3>, 57, 2, 39, 38},
      {"ToolButton5", ControlOf<&TForm1::ToolButton5>, 96, 2, 17, 38},
      {"ToolButton4", ControlOf<&TForm1::ToolButton4>, 113, 2, 39, 38},
  };
  for (const Box& b : boxes) {
    vcl::TControl* c = b.get(*form);
    // Ends the test on a missing control, since the checks below dereference the pointer.
    ASSERT_NE(c, nullptr) << b.name;
    EXPECT_EQ(c->Left(), b.left) << b.name;
    EXPECT_EQ(c->Top(), b.top) << b.name;
    EXPECT_EQ(c->Width(), b.width) << b.name;
    EXPECT_EQ(c->Height(), b.height) << b.name;
  }
}

TEST_F(MainWindowLayout, WindowIsFixedAtItsDesignedPlace) {
  EXPECT_EQ(form->ClientWidth(), 427);
  EXPECT_EQ(form->ClientHeight(), 279);
  QWidget* w = form->Widget();
  // The frame's corner is compared, so the designed place includes the title bar and border.
  EXPECT_EQ(w->frameGeometry().topLeft(), QPoint(306, 205));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(w->minimumSize(), QSize(427, 279));
  EXPECT_EQ(w->maximumSize(), QSize(427, 279));
  const Qt::WindowFlags flags = w->windowFlags();
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_EQ(w->font().pointSize(), 8);
  EXPECT_EQ(w->font().family(), QStringLiteral("MS Sans Serif"));
}

}  // namespace
