// The main window driven through its controls: texts, start state, tab order, the tray icon,
// the restore request of a second start, the About dialog and the handlers it carries.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWindow>
#include <string>
#include <vector>

#include "platform/twain/component/twain_component.h"
#include "platform/vcl/core/timer.h"
#include "station/core/scanserver_log.h"
#include "tests/window/main_window_fixture.h"

namespace windowtest {
namespace {

using testsupport::PumpUntil;

// Reads texts through the wrapper classes, not the widgets. The actual values are copied when the
// table is built, so the loop compares a snapshot, and a failure names its row through the what
// field.
TEST_F(MainWindow, ControlsCarryTheirTextsAndHints) {
  struct Text {
    const char* what;
    std::string actual;
    const char* expected;
  } texts[] = {
      {"Label1", form->Label1->Caption(), "Server description:"},
      {"CheckBox1", form->CheckBox1->Caption(), "Start the server on program start"},
      {"CheckBox2", form->CheckBox2->Caption(), "Start the program on Windows startup"},
      {"ToolButton1 hint", form->ToolButton1->Hint(), "Select a Twain Source"},
      {"ToolButton3 hint", form->ToolButton3->Hint(), "Start/Stop Server"},
      {"ToolButton4 hint", form->ToolButton4->Hint(), "About"},
      {"Edit1", form->Edit1->Text(), ""},
      {"panel 0", form->StatusBar1->Panels()[0].Text(), ""},
      {"panel 1", form->StatusBar1->Panels()[1].Text(), ""},
  };
  for (const Text& t : texts) EXPECT_EQ(t.actual, t.expected) << t.what;
  EXPECT_EQ(form->StatusBar1->Panels().Count(), 2);
  EXPECT_EQ(form->StatusBar1->Panels()[0].Width(), 200);
  EXPECT_EQ(form->StatusBar1->Panels()[1].Width(), 50);
}

// The label sizes itself to its text in the font the system has, at its designed place.
TEST_F(MainWindow, DescriptionLabelFitsItsTextBesideTheBox) {
  // The cast is unchecked and relies on the wrapper holding a QLabel. It is needed to measure with
  // the label's own font, because the width differs from system to system.
  auto* label = static_cast<QLabel*>(form->Label1->Widget());
  EXPECT_EQ(form->Label1->Left(), 72);
  EXPECT_EQ(form->Label1->Top(), 180);
  EXPECT_EQ(form->Label1->Width(), QFontMetrics(label->font()).horizontalAdvance(label->text()));
  // With the label at 72 and the edit box at 184, the text may be at most 112 pixels wide before
  // it runs under the box.
  EXPECT_LE(form->Label1->Left() + form->Label1->Width(), form->Edit1->Left());
}

// Checks the state before any start-up step has run, then briefly drives the two timers to show
// that the core reaches this window's timers and not just some timers of its own.
TEST_F(MainWindow, StartsAsTheLayoutSays) {
  EXPECT_EQ(form->Memo1->Lines().Count(), 1);
  EXPECT_EQ(form->Memo1->Lines()[0], "");
  auto* memo = static_cast<QPlainTextEdit*>(form->Memo1->Widget());
  EXPECT_FALSE(memo->isReadOnly());
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_FALSE(form->CheckBox1->Checked());
  EXPECT_FALSE(form->CheckBox2->Checked());
  EXPECT_EQ(form->ToolButton1->ImageIndex(), 0);
  EXPECT_EQ(form->ToolButton3->ImageIndex(), 2);
  EXPECT_EQ(form->ToolButton4->ImageIndex(), 4);
  EXPECT_EQ(form->ToolButton2->Style(), vcl::TToolButtonStyle::tbsSeparator);
  EXPECT_EQ(form->ToolButton5->Style(), vcl::TToolButtonStyle::tbsSeparator);
  EXPECT_EQ(form->ImageList1->Count(), 5);
  // The two separators are left out here, as they carry no picture to compare.
  for (vcl::TToolButton* b :
       {form->ToolButton1.get(), form->ToolButton3.get(), form->ToolButton4.get()}) {
    auto* button = static_cast<QToolButton*>(b->Widget());
    EXPECT_TRUE(b->Enabled());
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // Icons are compared as images drawn at 32 by 32, since QIcon has no equality operator. This
    // catches a button whose index is right but whose picture was not taken from the list.
    EXPECT_EQ(button->icon().pixmap(32, 32).toImage(),
              form->ImageList1->Icon(b->ImageIndex()).pixmap(32, 32).toImage());
  }
  EXPECT_EQ(form->Timer1->Interval(), 1000u);
  EXPECT_EQ(form->Timer2->Interval(), 15000u);
  EXPECT_FALSE(form->Timer1->Enabled());
  EXPECT_FALSE(form->Timer2->Enabled());
  scanserver::PostArmScanStart();  // the core's timer steps are bound to this window's timers
  // Runs the posted step on this thread at once, so the next check does not depend on an event
  // loop turning.
  vcl::RunQueuedSteps();
  EXPECT_TRUE(form->Timer1->Enabled());
  // Switched off again so that its one-second tick cannot start anything during the rest of the
  // test.
  form->Timer1->SetEnabled(false);
  // Timer2 was off until now, so it is switched on by hand first; otherwise finding it off after
  // the timeout would prove nothing.
  form->Timer2->SetEnabled(true);
  scanserver::ClientTimeoutExpired();
  EXPECT_FALSE(form->Timer2->Enabled());
  // The checks that follow dereference the component, so a null one ends the test here.
  ASSERT_NE(form->Twain1, nullptr);
  EXPECT_EQ(form->Twain1->TransferMode, twain::TTwainTransferMode::ttmMemory);
  EXPECT_FALSE(form->Twain1->LibraryLoaded());
  EXPECT_FALSE(form->Twain1->SourceManagerLoaded());
  EXPECT_EQ(form->Twain1->Info.GetIdentityText(3), "App product name");
  EXPECT_FALSE(form->TrayIcon1->InNotificationArea());
  EXPECT_EQ(form->TrayIcon1->Hint(), "");
  // The program's icon, which the window and the tray icon show.
  EXPECT_TRUE(QGuiApplication::windowIcon().availableSizes().contains(QSize(32, 32)));
  EXPECT_FALSE(form->Widget()->windowIcon().isNull());
}

// Walks Qt's focus chain, a ring that also holds widgets Tab does not stop at. Kept are those that
// accept Tab focus and belong to this window, without the window itself. The walk ends back at the
// memo; the limit of 20 names stops it if the ring grows unexpectedly.
TEST_F(MainWindow, TabRunsThroughLogOptionsAndDescription) {
  std::vector<std::string> order;
  QWidget* start = form->Memo1->Widget();
  QWidget* w = start;
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && w->window() == form->Widget() && w != form->Widget()) {
      order.push_back(w->objectName().toStdString());
    }
    w = w->nextInFocusChain();
  } while (w != start && order.size() < 20);
  EXPECT_EQ(order, (std::vector<std::string>{"Memo1", "CheckBox1", "CheckBox2", "Edit1"}));
}

// The caption is overwritten between two showings, so the second match can come only from showing
// the window again and not from a value left over from the first.
TEST_F(MainWindow, EveryShowingSetsTheCaption) {
  form->Show();
  EXPECT_EQ(form->Caption(), "Quorvix Server v1.0");
  form->SetCaption("something else");
  form->Hide();
  form->Show();
  EXPECT_EQ(form->Caption(), "Quorvix Server v1.0");
}

// Follows one full round: minimize, change the tip, try the mouse events that must not restore,
// restore with the left release, then minimize again. Each stage starts from the state the one
// before it left, so the order matters.
TEST_F(MainWindow, MinimizingMovesTheWindowToTheNotificationAreaAndALeftReleaseBringsItBack) {
  form->Show();
  MinimizeBox();
  EXPECT_FALSE(form->Visible());
  EXPECT_TRUE(form->TrayIcon1->InNotificationArea());
  EXPECT_EQ(form->TrayIcon1->ShownTip(), "");  // no tip before the first start
  form->TrayIcon1->SetHint("Quorvix Server - Started - Flatbed A4");
  EXPECT_EQ(form->TrayIcon1->ShownTip(), "Quorvix Server - Started - Flatbed A4");  // at once
  // None of these may restore the window. The left press and the double click matter most, as they
  // arrive around the release that does.
  for (auto ignored : {vcl::TTrayIcon::TMouse::RightDown, vcl::TTrayIcon::TMouse::RightUp,
                       vcl::TTrayIcon::TMouse::LeftDown, vcl::TTrayIcon::TMouse::DoubleClick}) {
    form->TrayIcon1->Mouse(ignored);
    EXPECT_FALSE(form->Visible());
    EXPECT_TRUE(form->TrayIcon1->InNotificationArea());
  }
  // A wrong caption is planted so that the check after the restore shows that coming back from the
  // tray sets it anew, just as Show does.
  form->SetCaption("stale");
  form->TrayIcon1->Mouse(vcl::TTrayIcon::TMouse::LeftUp);
  EXPECT_TRUE(form->Visible());
  EXPECT_EQ(form->WindowState(), vcl::TWindowState::wsNormal);
  EXPECT_FALSE(form->Widget()->isMinimized());
  EXPECT_FALSE(form->TrayIcon1->InNotificationArea());
  EXPECT_EQ(form->TrayIcon1->ShownTip(), "");
  EXPECT_EQ(form->Caption(), "Quorvix Server v1.0");
  // A tip set while restored shows with the icon next time.
  form->TrayIcon1->SetHint("Quorvix Server - Stopped");
  MinimizeBox();
  EXPECT_EQ(form->TrayIcon1->ShownTip(), "Quorvix Server - Stopped");
}

// The fixed part of the started tip has 27 characters, and 27+34=61 stays under the limit, so it
// is shown whole. Of the 80-character text the first 63 are shown and 17 are cut, while Hint still
// returns all 80: the cut applies to the shown tip, not to the stored value.
TEST_F(MainWindow, TheTipShowsAtMostSixtyThreeCharacters) {
  const std::string name34(34, 'N');
  const std::string started = "Quorvix Server - Started - " + name34;  // 61, the longest tip
  const std::string longer(80, 'x');
  MinimizeBox();
  form->TrayIcon1->SetHint(started);
  EXPECT_EQ(form->TrayIcon1->ShownTip(), started);
  form->TrayIcon1->SetHint(longer);
  EXPECT_EQ(form->TrayIcon1->ShownTip(), longer.substr(0, 63));
  EXPECT_EQ(form->TrayIcon1->Hint(), longer);
}

// Hiding the window with no icon to bring it back would leave the user no way to reach it. So here
// the window counts as visible and minimized at once, unlike the tray case, where Visible turns
// false.
TEST_F(MainWindow, WithoutANotificationAreaTheMinimizedWindowStaysOnTheTaskBar) {
  vcl::TTrayIcon::SetSystemTrayAvailableForTest(false);
  form->Show();
  MinimizeBox();
  EXPECT_TRUE(vcl::Application->Minimized());
  EXPECT_TRUE(form->Visible());
  EXPECT_TRUE(form->Widget()->isMinimized());
  EXPECT_FALSE(form->TrayIcon1->InNotificationArea());
  form->Widget()->setWindowState(Qt::WindowNoState);  // the task bar brings it back
  EXPECT_FALSE(vcl::Application->Minimized());
  EXPECT_EQ(form->WindowState(), vcl::TWindowState::wsNormal);
}

// The request travels as a posted message, so nothing has happened when PostRestoreRequest
// returns; the test has to pump events until the window shows.
TEST_F(MainWindow, ARestoreRequestBringsTheMinimizedWindowBack) {
  form->Show();
  MinimizeBox();
  PostRestoreRequest();
  ASSERT_TRUE(PumpUntil([&] { return form->Visible(); }));
  EXPECT_EQ(form->WindowState(), vcl::TWindowState::wsNormal);
  EXPECT_FALSE(form->TrayIcon1->InNotificationArea());
  EXPECT_EQ(form->Caption(), "Quorvix Server v1.0");
  // The desktop's foreground window is ours again.
  EXPECT_TRUE(
      PumpUntil([&] { return QGuiApplication::focusWindow() == form->Widget()->windowHandle(); }));
}

// A second window takes the activation first, so that the main window becoming active again is a
// change the request caused. The geometry is recorded after that and must come out the same.
TEST_F(MainWindow, ARestoreRequestLeavesAShownWindowAsItIsAndBringsItToTheFront) {
  form->Show();
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &other; }));
  const QRect before = form->Widget()->frameGeometry();
  PostRestoreRequest();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == form->Widget(); }));
  EXPECT_EQ(form->Widget()->frameGeometry(), before);
  EXPECT_EQ(form->WindowState(), vcl::TWindowState::wsNormal);
}

// Calls the hook directly, without the message queue. The window starts minimized so that its
// visibility tells whether the request was acted on. The matching number must stay last in the
// table: it shows the window, and a later row expecting it hidden would fail.
TEST_F(MainWindow, TheWatchHandlesOnlyTheRestoreMessage) {
  MinimizeBox();
  struct Case {
    std::uint32_t number;
    bool handled;
  } cases[] = {{RestoreMessageId + 1, false}, {0, false}, {RestoreMessageId, true}};
  for (const Case& c : cases) {
    vcl::TMsg msg;
    msg.message = c.number;
    msg.hwnd = 12345;  // neither the target nor the parameters are looked at
    msg.wParam = 7;
    // Reset for every message, so a true value can come only from this call of the hook.
    bool handled = false;
    form->AppMessageHook(msg, handled);
    EXPECT_EQ(handled, c.handled) << c.number;
    EXPECT_EQ(form->Visible(), c.handled) << c.number;
  }
}

// While start-up runs there is no main window yet: the request changes nothing.
TEST_F(MainWindow, ARestoreRequestDuringStartUpChangesNothing) {
  vcl::Application->ResetForTest();  // no forms, no main form
  // A separate form that was not made through CreateForm, so the application object does not have
  // it as its main form.
  QuietForm1 starting;
  starting.SetWindowState(vcl::TWindowState::wsMinimized);  // as start-up's step 2
  vcl::TMsg msg;
  msg.message = RestoreMessageId;
  bool handled = false;
  starting.AppMessageHook(msg, handled);
  // The message still counts as handled although nothing is restored; the checks below show that
  // the window stays hidden, minimized and without an icon.
  EXPECT_TRUE(handled);
  EXPECT_FALSE(starting.Visible());
  EXPECT_EQ(starting.WindowState(), vcl::TWindowState::wsMinimized);
  EXPECT_FALSE(starting.TrayIcon1->InNotificationArea());
}

TEST_F(MainWindow, ARestoreRequestWorksWhileAMessageBoxIsOpen) {
  form->Show();
  MinimizeBox();
  bool boxStillOpen = false;
  // Set up before ShowMessage, which does not return while the box is open. The first callback
  // posts the request, the second is the condition for closing the box.
  testsupport::CloseModalWhen([this](QWidget*) { PostRestoreRequest(); },
                              [&] {
                                // Noted before the visibility is returned, so the flag holds the
                                // state from the same moment the window was found visible, before
                                // the box is closed.
                                boxStillOpen = QApplication::activeModalWidget() != nullptr;
                                return form->Visible();
                              });
  vcl::ShowMessage("Select a scanner!!");
  EXPECT_TRUE(form->Visible());
  EXPECT_TRUE(boxStillOpen);
  EXPECT_FALSE(form->TrayIcon1->InNotificationArea());
}

// The dialog is open only while Click runs, so the callback copies out what it sees and most
// checks follow after the dialog has closed.
TEST_F(MainWindow, AboutIsAFixedToolWindowCentredOverTheMainWindowFirst) {
  form->Show();
  QSize size;
  QString caption;
  Qt::WindowFlags flags;
  QPoint aboutCentre, mainCentre;
  testsupport::CloseModalWhenShown([&](QWidget* w) {
    size = w->size();
    caption = w->windowTitle();
    flags = w->windowFlags();
    aboutCentre = w->frameGeometry().center();
    mainCentre = form->Widget()->frameGeometry().center();
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
  });
  form->ToolButton4->Click();
  EXPECT_EQ(size, QSize(297, 101));
  EXPECT_EQ(caption, QStringLiteral("About"));
  // The window type is a field of several bits that Qt::Tool shares with other types, so it is
  // masked and compared as a whole; testing single flags could match a different type.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  // Allows for rounding when the centres are halved from odd sizes: the horizontal and vertical
  // offsets together may be 2 pixels, so (1,1) passes and (2,1) does not.
  EXPECT_LE((aboutCentre - mainCentre).manhattanLength(), 2)
      << aboutCentre.x() << "," << aboutCentre.y() << " vs " << mainCentre.x() << ","
      << mainCentre.y();
  EXPECT_FALSE(AboutF->Visible());  // hidden again, kept for next time
}

// The first opening moves the dialog, the second reads its place. Both move and frameGeometry
// count from the frame's corner, so the two points compare directly.
TEST_F(MainWindow, AboutOpensWhereItWasLeft) {
  form->Show();
  testsupport::CloseModalWhenShown([](QWidget* w) { w->move(40, 30); });
  form->ToolButton4->Click();
  QPoint second;
  testsupport::CloseModalWhenShown([&](QWidget* w) { second = w->frameGeometry().topLeft(); });
  form->ToolButton4->Click();
  EXPECT_EQ(second, QPoint(40, 30));
}

TEST_F(MainWindow, TheMainWindowTakesNoInputWhileAboutIsOpen) {
  form->Show();
  int clicks = 0;
  // Replaces the real handler with a counter, so a click that gets through is counted and does not
  // open the source selection.
  form->ToolButton1->OnClick = [&](vcl::TObject*) { ++clicks; };
  QWidget* button = form->ToolButton1->Widget();
  // The click is sent to the window and not to the button, so that Qt itself decides whether the
  // widget under the point gets it. The button's centre therefore has to be given in the window's
  // coordinates.
  const QPoint at = button->mapTo(form->Widget(), button->rect().center());
  testsupport::CloseModalWhenShown(
      [&](QWidget*) { QTest::mouseClick(form->Widget()->windowHandle(), Qt::LeftButton, {}, at); });
  form->ToolButton4->Click();
  EXPECT_EQ(clicks, 0);
  // The same click at the same point must now count. This shows that the zero above came from the
  // open dialog and not from a point that misses the button.
  QTest::mouseClick(form->Widget()->windowHandle(), Qt::LeftButton, {}, at);  // and after it
  EXPECT_EQ(clicks, 1);
}

// Both steps run from inside the dialog's own modal loop, since Click does not return before the
// dialog closes. The condition asks for both windows at once: a main window that came back without
// the dialog would not satisfy it.
TEST_F(MainWindow, ARestoreRequestWorksWhileAboutIsOpen) {
  form->Show();
  bool aboutOpen = false;
  testsupport::CloseModalWhen(
      [this](QWidget*) {
        MinimizeBox();  // the About dialog goes with the application, as on minimize
        PostRestoreRequest();
      },
      [&] {
        aboutOpen = AboutF->Visible();
        return form->Visible() && aboutOpen;
      });
  form->ToolButton4->Click();
  EXPECT_TRUE(aboutOpen);
  EXPECT_TRUE(form->Visible());
}

// The link label is missing from the table because its width depends on the system's font; it is
// compared with its size hint further down. Label1 has a fixed width of 202, so there the text has
// to fit the width and not the other way round.
TEST_F(MainWindow, AboutControlsSitWhereTheLayoutPutsThem) {
  struct Box {
    const char* name;
    vcl::TControl* control;
    int left, top, width, height;
  } boxes[] = {{"Label1", AboutF->Label1.get(), 48, 20, 202, 13},
               {"Bevel1", AboutF->Bevel1.get(), 21, 44, 257, 5}};
  for (const Box& b : boxes) {
    EXPECT_EQ(b.control->Left(), b.left) << b.name;
    EXPECT_EQ(b.control->Top(), b.top) << b.name;
    EXPECT_EQ(b.control->Width(), b.width) << b.name;
    EXPECT_EQ(b.control->Height(), b.height) << b.name;
  }
  EXPECT_EQ(AboutF->ClientWidth(), 297);
  EXPECT_EQ(AboutF->ClientHeight(), 101);
  EXPECT_FALSE(AboutF->Visible());  // made hidden
  auto* label = static_cast<QLabel*>(AboutF->Label1->Widget());
  EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), 202);  // one whole line
  auto* link = static_cast<QLabel*>(AboutF->LinkLabel1->Widget());
  EXPECT_EQ(AboutF->LinkLabel1->Width(), link->sizeHint().width());  // sized to its text
}

// Stands in for the browser. QDesktopServices calls its handler by slot name, which needs
// Q_OBJECT, and a class declared in a .cpp file needs the .moc include at the end of that file.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Keeps every address received, so that a link opened twice shows up in the count.
  std::vector<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

// The https handler is global to the process and holds a pointer to the local catcher, so it must
// be removed before the catcher goes out of scope.
TEST_F(MainWindow, TheLinkOpensItsAddress) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
  auto* label = static_cast<QLabel*>(AboutF->LinkLabel1->Widget());
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(label->text().contains(QStringLiteral("underline")));
  EXPECT_EQ(AboutF->LinkLabel1->Left(), 112);
  EXPECT_EQ(AboutF->LinkLabel1->Top(), 76);
  EXPECT_FALSE(AboutF->Label1->Caption().empty());
  // The signal carries the label's whole text, markup included, yet the address opened has to
  // equal Url().
  emit label->linkActivated(label->text());  // a click on the link
  // Removed before the ASSERT, which may leave the test early with the catcher already destroyed.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_EQ(catcher.urls.size(), 1u);
  EXPECT_EQ(catcher.urls[0].toString().toStdString(), AboutF->LinkLabel1->Url());
}

TEST_F(MainWindow, TheClientTimeoutDropsAReadyImage) {
  {
    // The guard ends with this block, before the timer handler is called. ScanJobLock is a plain
    // std::mutex, so a handler that takes it on this same thread could not go on while the test
    // held it.
    std::lock_guard<std::mutex> guard(scanserver::ScanJobLock);
    scanserver::ScannerBusy = true;
    scanserver::ImageReady = true;
  }
  scanserver::SetLogToStdout(false);
  form->Timer2->SetEnabled(true);
  // Called directly, which spares the test the timer's 15 seconds.
  form->Timer2->OnTimer();
  scanserver::SetLogToStdout(true);
  EXPECT_FALSE(form->Timer2->Enabled());
  std::lock_guard<std::mutex> guard(scanserver::ScanJobLock);
  EXPECT_FALSE(scanserver::ScannerBusy);
  // The newest line is the last one. Its message is searched for inside the line, because other
  // text stands in front of it.
  const std::string last = form->Memo1->Lines()[form->Memo1->Lines().Count() - 1];
  EXPECT_NE(last.find(" Client does not respond...image is dropped..."), std::string::npos) << last;
}

// AppendLogLine puts the text in as given, so whole lines can be compared here, and the count is
// right without pumping events. The empty first line comes from the layout and has to stay, so
// logging starts at index 1.
TEST_F(MainWindow, LogLinesGoToTheMemoAfterItsEmptyLine) {
  scanserver::SetLogToStdout(false);
  scanserver::AppendLogLine("first");
  scanserver::AppendLogLine("second");
  scanserver::SetLogToStdout(true);
  ASSERT_EQ(form->Memo1->Lines().Count(), 3);
  EXPECT_EQ(form->Memo1->Lines()[0], "");
  EXPECT_EQ(form->Memo1->Lines()[1], "first");
  EXPECT_EQ(form->Memo1->Lines()[2], "second");
}

// The controls reach the handlers of the other parts of the window.
TEST_F(MainWindow, ControlsRunTheirHandlers) {
  // Catches the message boxes and keeps their texts, so a handler that shows one does not leave
  // the test waiting for a user.
  testsupport::MessageBoxCapture boxes;
  form->Show();
  QTest::keyClicks(form->Edit1->Widget(), "ab");
  {
    // The description is read under the lock that guards the shared scan state, and the block
    // releases it before the next control is driven.
    std::lock_guard<std::mutex> guard(scanserver::ScanJobLock);
    EXPECT_EQ(scanserver::ServerDescription, "ab");
  }
  // The description has to be empty again, or the start button would get past the check whose
  // message is expected next.
  form->Edit1->SetText("");
  QTest::mouseClick(form->ToolButton3->Widget(), Qt::LeftButton);  // start without description
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Please enter the Server description!!"});
  QTest::mouseClick(form->ToolButton1->Widget(), Qt::LeftButton);  // no source manager library
  EXPECT_EQ(form->StatusBar1->Panels()[0].Text(), "TWAIN is not installed!");
  // Comes last because it ends the program: after it no control can be expected to answer.
  form->Close();  // the close handler runs and the program ends
  EXPECT_TRUE(vcl::Application->Terminated());
  EXPECT_FALSE(form->Visible());
}

}  // namespace
}  // namespace windowtest

#include "main_window_test.moc"
