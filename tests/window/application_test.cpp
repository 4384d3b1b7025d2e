// The application object and forms: creation order, the main form, closing, modal windows,
// the message watch inside modal loops, message boxes and the end of the loop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/widgets/forms.h"
#include "tests/support/e2e_process.h"
#include "tests/support/window_app.h"

namespace {

// Drives the global vcl::Application and its forms through creation, closing, modal display,
// messages and shutdown. Calls such as ShowMessage, ShowModal and Run block in an event loop, so a
// test arranges beforehand what will end them: a timer, a CloseModalWhen helper or a
// MessageBoxCapture. CreateForm fills the globals firstForm and secondForm, and these must be null
// again after each test. Messages posted with Post reach the watch that Watch installs, which
// records their numbers in order.
constexpr std::uint32_t kRestore = 0xC123;

// Records in its OnCreate handler what the application looks like at that moment, so that a test
// can check the order of steps inside CreateForm afterwards.
class ProbeForm : public vcl::TForm {
 public:
  ProbeForm();
  ProbeForm** reference = nullptr;
  bool referenceSetAtCreation = false;
  // A marker that is neither null nor a real form and is not dereferenced. A null found later
  // therefore proves that OnCreate ran and saw no main form.
  vcl::TForm* mainFormAtCreation = reinterpret_cast<vcl::TForm*>(1);
  bool failCreation = false;
};

ProbeForm* firstForm = nullptr;
ProbeForm* secondForm = nullptr;
// CreateForm builds the form itself and leaves no room for an argument, so a test asks for a
// failing creation through this flag before the call.
bool failNextCreation = false;

ProbeForm::ProbeForm() {
  Widget()->resize(200, 100);
  failCreation = failNextCreation;
  // Only attached here; it runs later, once CreateForm has stored the pointer. Both observations
  // are recorded before the throw, so they hold for a failing form too.
  OnCreate = [this](vcl::TObject*) {
    referenceSetAtCreation = (firstForm == this || secondForm == this);
    mainFormAtCreation = vcl::Application->MainForm();
    if (failCreation) throw vcl::Exception("Invalid data type for 'AutoStart'");
  };
}

class Application : public testsupport::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ::chmod(session.Path().c_str(), 0700);
    // Set before Initialize, so that whatever it looks up in the runtime directory belongs to this
    // test alone. The XDG rules ask for mode 0700 on that directory.
    setenv("XDG_RUNTIME_DIR", session.Path().c_str(), 1);
    vcl::Application->Initialize();  // the default exception box, the listener
    // The tests expect this title as the caption of boxes and as the prefix of lines on standard
    // error.
    vcl::Application->SetTitle("QuorvixServer v1.0");
    failNextCreation = false;
  }
  void TearDown() override {
    WindowTest::TearDown();
    // Checked after the base class has cleaned up: a pointer still set here would carry a form
    // over into the next test.
    EXPECT_EQ(firstForm, nullptr);
    EXPECT_EQ(secondForm, nullptr);
  }
  // Posts a message and lets the loop (or a modal loop) take it.
  static void Post(std::uint32_t number) {
    vcl::TMsg msg;
    msg.message = number;
    vcl::Application->PostAppMessage(msg);
  }
  testsupport::ScopedTempDir session{"quorvix-app"};
  std::vector<std::uint32_t> watched;  // numbers the message watch saw
  // The handler leaves handled as it is, so watching does not claim a message. It expects the flag
  // to arrive false each time.
  void Watch() {
    vcl::Application->OnMessage = [this](vcl::TMsg& msg, bool& handled) {
      EXPECT_FALSE(handled);
      watched.push_back(msg.message);
    };
  }
};

TEST_F(Application, CreateFormStoresTheReferenceFirstAndMakesTheFirstFormMain) {
  vcl::Application->CreateForm(firstForm);
  ASSERT_NE(firstForm, nullptr);
  EXPECT_TRUE(firstForm->referenceSetAtCreation);
  EXPECT_EQ(firstForm->mainFormAtCreation, nullptr);  // main only once its creation is over
  EXPECT_EQ(vcl::Application->MainForm(), firstForm);
  vcl::Application->CreateForm(secondForm);
  EXPECT_TRUE(secondForm->referenceSetAtCreation);
  // The first form was complete by then, so the second one already sees it as the main form and
  // does not replace it.
  EXPECT_EQ(secondForm->mainFormAtCreation, firstForm);
  EXPECT_EQ(vcl::Application->MainForm(), firstForm);
  EXPECT_FALSE(firstForm->Visible());  // nothing shows before Run
  // Destroying the forms also clears the variables passed to CreateForm, so no caller keeps a
  // dangling pointer.
  vcl::Application->DestroyForms();
  EXPECT_EQ(firstForm, nullptr);
  EXPECT_EQ(secondForm, nullptr);
  EXPECT_EQ(vcl::Application->MainForm(), nullptr);
}

TEST_F(Application, ACreationErrorIsShownAndTheFormIsMadeAllTheSame) {
  // In place before CreateForm, because the error box comes up during that call.
  testsupport::MessageBoxCapture boxes;
  failNextCreation = true;
  vcl::Application->CreateForm(firstForm);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].kind, vcl::TMessageBoxKind::Error);
  EXPECT_EQ(boxes.boxes()[0].caption, "QuorvixServer v1.0");
  EXPECT_EQ(boxes.boxes()[0].text, "Invalid data type for 'AutoStart'");
  // The failed handler does not cost the form its role: it is kept and still becomes the main
  // form.
  EXPECT_EQ(vcl::Application->MainForm(), firstForm);
}

TEST_F(Application, EveryMessageBoxIsAlsoOneLineOnStandardError) {
  testsupport::MessageBoxCapture boxes;
  testing::internal::CaptureStderr();
  vcl::ShowMessage("Select a scanner!!");
  // The line break becomes a space on standard error, so one box stays one line there, while the
  // box itself keeps the break.
  vcl::Application->ShowException("Failed to set data for 'Scanner'\nsecond line");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "QuorvixServer v1.0: Select a scanner!!\n"
            "QuorvixServer v1.0: Failed to set data for 'Scanner' second line\n");
  EXPECT_EQ(boxes.texts(),
            (std::vector<std::string>{"Select a scanner!!",
                                      "Failed to set data for 'Scanner'\nsecond line"}));
}

TEST_F(Application, ShowMessageIsAModalBoxTitledWithTheApplicationTitle) {
  QString title, text;
  bool modal = false;
  // Arranged before ShowMessage, which returns only when its box is closed. The values are copied
  // out while the box still exists.
  testsupport::CloseModalWhenShown([&](QWidget* w) {
    title = w->windowTitle();
    modal = w->isModal();
    // With another kind of window the cast gives null, text stays empty and the check below fails.
    if (auto* box = qobject_cast<QMessageBox*>(w)) text = box->text();
  });
  vcl::ShowMessage("Please enter the Server description!!");
  EXPECT_EQ(title, QStringLiteral("QuorvixServer v1.0"));
  EXPECT_EQ(text, QStringLiteral("Please enter the Server description!!"));
  EXPECT_TRUE(modal);
}

TEST_F(Application, TheWatchSeesPostedMessagesAlsoInsideModalLoops) {
  Watch();
  Post(kRestore);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return watched.size() == 1; }));
  // Inside ShowMessage's box: its own loop takes the message.
  testsupport::CloseModalWhen([](QWidget*) { Post(kRestore + 1); },
                              [&] { return watched.size() == 2; });
  // The box is closed only after the watch has seen the second message, so it must have been
  // delivered by the box's own loop and not after it.
  vcl::ShowMessage("box");
  // Inside a form's ShowModal.
  vcl::Application->CreateForm(firstForm);
  vcl::Application->CreateForm(secondForm);
  testsupport::CloseModalWhen([](QWidget*) { Post(kRestore + 2); },
                              [&] { return watched.size() == 3; });
  secondForm->ShowModal();
  // One number per loop, in this order: the main pump, the message box, the modal form. A message
  // seen twice or missed would show here.
  EXPECT_EQ(watched, (std::vector<std::uint32_t>{kRestore, kRestore + 1, kRestore + 2}));
}

TEST_F(Application, AMessageTakenWhileTheErrorBoxIsUpHasNoEffect) {
  Watch();
  // Keeps the box up for 200 ms, time enough for its loop to take the message.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  testsupport::CloseModalWhen([](QWidget*) { Post(kRestore); },  // the box's own loop takes it
                              [&] { return std::chrono::steady_clock::now() >= until; });
  vcl::Application->ShowException("Scanner error !!");
  EXPECT_TRUE(watched.empty());
  Post(kRestore + 1);  // after the box the watch sees messages again
  ASSERT_TRUE(testsupport::PumpUntil([&] { return watched.size() == 1; }));
  // The first message was dropped and not held back: had it been delivered late, it would stand at
  // index 0.
  EXPECT_EQ(watched[0], kRestore + 1);
}

TEST_F(Application, AnErrorInTheWatchGoesToTheErrorBox) {
  testsupport::MessageBoxCapture boxes;
  // The exception must not escape into the event loop. It ends up in the same box as other errors.
  vcl::Application->OnMessage = [](vcl::TMsg&, bool&) { throw vcl::Exception("watch failed"); };
  Post(kRestore);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !boxes.boxes().empty(); }));
  EXPECT_EQ(boxes.boxes()[0].text, "watch failed");
}

// One answer a close handler can give, and whether the form is still visible after it.
struct CloseCase {
  const char* name;
  vcl::TCloseAction action;
  bool visibleAfter;
};
// Lets GoogleTest print the case by name instead of dumping its bytes.
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class FormClose : public Application, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(FormClose, TheCloseHandlerDecidesForASecondaryForm) {
  vcl::Application->CreateForm(firstForm);
  vcl::Application->CreateForm(secondForm);
  int closes = 0;
  secondForm->OnClose = [&](vcl::TObject* sender, vcl::TCloseAction& action) {
    EXPECT_EQ(sender, secondForm);
    // The action comes in preset to caHide, so a handler that does not touch it lets the form
    // hide.
    EXPECT_EQ(action, vcl::TCloseAction::caHide);
    action = GetParam().action;
    ++closes;
  };
  secondForm->Show();
  secondForm->Close();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(secondForm->Visible(), GetParam().visibleAfter);
  // Closing a secondary form does not end the program, whichever action was chosen.
  EXPECT_FALSE(vcl::Application->Terminated());
}

INSTANTIATE_TEST_SUITE_P(Actions, FormClose,
                         ::testing::Values(CloseCase{"None", vcl::TCloseAction::caNone, true},
                                           CloseCase{"Hide", vcl::TCloseAction::caHide, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Application, ClosingTheMainFormEndsTheProgramUnlessItsHandlerSaysNo) {
  vcl::Application->CreateForm(firstForm);
  // The handler reads this by reference, so one handler refuses the first close and allows the
  // second.
  vcl::TCloseAction answer = vcl::TCloseAction::caNone;
  firstForm->OnClose = [&](vcl::TObject*, vcl::TCloseAction& action) { action = answer; };
  firstForm->Show();
  firstForm->Close();
  EXPECT_TRUE(firstForm->Visible());
  EXPECT_FALSE(vcl::Application->Terminated());
  // For the main form caHide means more than hiding: the application is terminated.
  answer = vcl::TCloseAction::caHide;
  firstForm->Close();
  EXPECT_TRUE(vcl::Application->Terminated());
}

TEST_F(Application, ACloseHandlerErrorKeepsTheFormOpen) {
  testsupport::MessageBoxCapture boxes;
  vcl::Application->CreateForm(firstForm);
  firstForm->OnClose = [](vcl::TObject*, vcl::TCloseAction&) { throw vcl::Exception("no"); };
  firstForm->Show();
  firstForm->Close();
  // The action was still caHide when the handler threw, yet the form stays: an error counts as a
  // refusal.
  EXPECT_TRUE(firstForm->Visible());
  EXPECT_FALSE(vcl::Application->Terminated());
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"no"});
}

TEST_F(Application, ShowModalEndsWithItsResultAndHidesTheForm) {
  vcl::Application->CreateForm(firstForm);
  vcl::Application->CreateForm(secondForm);
  // Queued before ShowModal, which blocks; the modal loop fires the timer and the result it sets
  // ends the loop.
  QTimer::singleShot(20, [] { secondForm->SetModalResult(1); });
  EXPECT_EQ(secondForm->ShowModal(), 1);
  EXPECT_FALSE(secondForm->Visible());
  testsupport::CloseModalWhenShown();  // the close box
  // The close box gives 2, so the result 1 of the first round is not carried over.
  EXPECT_EQ(secondForm->ShowModal(), 2);
  EXPECT_FALSE(secondForm->Visible());
  secondForm->Show();
  EXPECT_THROW(secondForm->ShowModal(), vcl::Exception);  // already visible
}

TEST_F(Application, RunShowsTheMainFormAndEndsWithTheLoop) {
  vcl::Application->CreateForm(firstForm);
  int shows = 0;
  // Counts the shows, so that a form shown twice by Run would be noticed.
  firstForm->OnShow = [&](vcl::TObject*) { ++shows; };
  bool visibleInLoop = false;
  // Fires inside Run's loop. Closing the main form there terminates the application, and that lets
  // Run return.
  QTimer::singleShot(20, [&] {
    visibleInLoop = firstForm->Visible();
    firstForm->Close();
  });
  vcl::Application->Run();
  EXPECT_TRUE(visibleInLoop);
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(vcl::HasMainLoopEnded());
}

TEST_F(Application, RunLeavesAMinimizedMainFormInTheNotificationArea) {
  vcl::Application->CreateForm(firstForm);
  vcl::TTrayIcon tray;
  firstForm->SetWindowState(vcl::TWindowState::wsMinimized);  // recorded only
  // Both start as the opposite of what is expected, so the test fails if the timer does not get to
  // run.
  bool visible = true, inTray = false;
  QTimer::singleShot(20, [&] {
    visible = firstForm->Visible();
    inTray = tray.InNotificationArea();
    // The form is not on the screen, so the loop is ended directly instead of by closing it.
    vcl::Application->Terminate();
  });
  vcl::Application->Run();
  EXPECT_FALSE(visible);
  EXPECT_TRUE(inTray);
  EXPECT_TRUE(vcl::Application->Minimized());
}

TEST_F(Application, TerminateEndsAModalBoxOfStartUp) {
  // Before Run the loop's own quit reaches no modal loop.
  QTimer::singleShot(20, [] { vcl::Application->Terminate(); });
  vcl::ShowMessage("TWAIN is not installed!");  // returns: the box was ended
  testing::internal::CaptureStderr();
  // Nothing is arranged to close this box, so the test would hang if a terminated application
  // still opened it.
  vcl::ShowMessage("No TWAIN source!");  // not shown any more; still written
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QuorvixServer v1.0: No TWAIN source!\n");
  EXPECT_TRUE(vcl::Application->Terminated());
}

TEST_F(Application, TerminationSignalsCloseTheMainFormAsItsCloseBoxDoes) {
  for (int sig : {SIGTERM, SIGINT}) {
    vcl::Application->CreateForm(firstForm);
    int closes = 0;
    firstForm->OnClose = [&](vcl::TObject*, vcl::TCloseAction&) { ++closes; };
    firstForm->Show();
    // By default either signal would kill the process, so going on past this line shows that a
    // handler is in place. The pump below gives the event loop time to close the form.
    std::raise(sig);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return closes == 1; })) << sig;
    EXPECT_TRUE(vcl::Application->Terminated()) << sig;
    EXPECT_FALSE(firstForm->Visible()) << sig;
    // The SIGINT round needs a new main form and an application not yet terminated, or its checks
    // would pass on what SIGTERM left behind.
    vcl::Application->ResetForTest();
  }
}

}  // namespace
