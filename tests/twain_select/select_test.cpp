// The selection dialog, driven as an operator would: pick a row, press OK or Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "platform/twain/component/twain_component.h"
#include "tests/support/twain_sources.h"

namespace {

// Runs the real selection dialog over a temporary folder of test sources and checks the index that
// SelectSource returns. SelectSource blocks while its dialog is open, so Select starts a timer
// first, and the timer's callback operates the dialog from inside that modal loop. Sources are
// written before the manager is loaded, and a row of the list is the index that GetSource takes.
class SelectDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Alpha", "Beta", "Beta"}) {
      sources.WriteSource(std::string("src") + std::to_string(count++),
                          testsupport::BasicSource(name));
    }
    ASSERT_TRUE(t.LoadLibrary());
    ASSERT_TRUE(t.LoadSourceManager());
  }

  // Runs `act` on the dialog once it is shown (bounded: gives up after 5 s, cancelling it).
  int Select(const std::function<void(QWidget& dialog)>& act) {
    // Polls every 10 ms, so 500 fruitless ticks make up the 5 s.
    QTimer timer;
    int waited = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      QWidget* w = QApplication::activeModalWidget();
      if (w && w->objectName() == "TwainSelectSourceDialog") {
        // Stopped before act runs, so that an event loop inside act cannot start it a second time.
        timer.stop();
        act(*w);
      } else if (++waited > 500) {
        timer.stop();
        ADD_FAILURE() << "no selection dialog";
        if (w) w->close();
      }
    });
    timer.start(10);
    return t.SelectSource();
  }

  static void Click(QWidget& dialog, const char* button) {
    auto* b = dialog.findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    b->click();
  }

  int count = 0;
  testsupport::TwainSourceFolder sources;
  // Declared after the folder and so destroyed before it: the source files outlive the component.
  twain::TwainComponent t;
};

TEST_F(SelectDialog, ListsTheSourcesAndGivesTheChosenIndex) {
  QStringList shown;
  const int index = Select([&](QWidget& dialog) {
    auto* list = dialog.findChild<QListWidget*>("TwainSourceList");
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
    // Rows 1 and 2 are both called Beta. A search by name would stop at 1, so only a choice kept
    // by identity gives 2.
    list->setCurrentRow(2);
    Click(dialog, "TwainSelectOk");
  });
  EXPECT_EQ(shown, (QStringList{"Alpha", "Beta", "Beta"}));
  EXPECT_EQ(index, 2) << "the identity decides between equal names";
  EXPECT_EQ(t.GetSource(index)->GetIdentityText(3), "Beta");
}

TEST_F(SelectDialog, CancelGivesMinusOne) {
  EXPECT_EQ(Select([](QWidget& dialog) { Click(dialog, "TwainSelectCancel"); }), -1);
}

TEST_F(SelectDialog, SecondSelectionWhileOneIsOpenGivesMinusOne) {
  // Starts at 0, so the -1 checked below must come from the nested call. That call is refused
  // while the outer dialog stays usable and still gives its row.
  int inner = 0;
  const int index = Select([&](QWidget& dialog) {
    inner = t.SelectSource();
    dialog.findChild<QListWidget*>("TwainSourceList")->setCurrentRow(1);
    Click(dialog, "TwainSelectOk");
  });
  EXPECT_EQ(inner, -1);
  EXPECT_EQ(index, 1);
}

TEST_F(SelectDialog, ListIsEnumeratedAnewAfterTheManagerReopens) {
  // The new source is written while the manager is closed. After the three sources of SetUp it
  // takes row 3.
  t.UnloadSourceManager();
  sources.WriteSource("src9", testsupport::BasicSource("Gamma"));
  ASSERT_TRUE(t.LoadSourceManager());
  const int index = Select([&](QWidget& dialog) {
    dialog.findChild<QListWidget*>("TwainSourceList")->setCurrentRow(3);
    Click(dialog, "TwainSelectOk");
  });
  ASSERT_EQ(index, 3);
  EXPECT_EQ(t.GetSource(index)->GetIdentityText(3), "Gamma");
}

TEST(SelectDialogWithoutSources, GivesMinusOne) {
  testsupport::TwainSourceFolder empty;
  twain::TwainComponent t;
  ASSERT_TRUE(t.LoadLibrary());
  ASSERT_TRUE(t.LoadSourceManager());
  // Nothing stands by to close a dialog here, so the call has to return without opening one.
  EXPECT_EQ(t.SelectSource(), -1);
  t.UnloadSourceManager();
  EXPECT_EQ(t.SelectSource(), -1) << "no manager";
}

}  // namespace
