// TApplication: the application object of the class library over QApplication. Main thread
// only, unless a function says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/core/classes.h"

namespace vcl {

class TForm;

struct TPoint {
  int x = 0;
  int y = 0;
};

// A message taken from the main thread's queue: target window, number, two parameters, the
// time it was posted and the cursor position then.
struct TMsg {
  std::uintptr_t hwnd = 0;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::uint32_t time = 0;
  TPoint pt;
};

// The message watch: Handled comes in false; true stops the message's way to its window.
using TMessageEvent = std::function<void(TMsg& Msg, bool& Handled)>;

class TApplication : public TObject {
 public:
  TApplication();
  ~TApplication() override;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Makes the QApplication when there is none yet, installs the default exception handling,
  // opens this program's message listener (registered-message broadcasts) and lets SIGTERM and
  // SIGINT close the main form as its close box does.
  void Initialize();

  // The caption of every message box (vcl::SetApplicationTitle).
  std::string Title() const;
  void SetTitle(const std::string& title);

  // Sees every message posted to this program, also inside ShowMessage and ShowModal, but not
  // while the default exception box is up (a message taken then is dropped).
  TMessageEvent OnMessage;

  // Any thread. Puts a message into the main thread's queue, where the watch takes it.
  void PostAppMessage(const TMsg& msg);
  // The window handle that a broadcast message is delivered to.
  std::uintptr_t Handle() const;

  TForm* MainForm() const { return mainForm_; }

  // Makes a form of class T and stores it in Reference before the form's creation handler
  // runs; the first form made this way becomes the main form once its creation has finished.
  // The forms live until DestroyForms (or the application object) ends them.
  template <class T>
  void CreateForm(T*& Reference) {
    T* form = new T();
    Reference = form;
    Adopt(form, [&Reference] { Reference = nullptr; });
    FinishCreation(*form);
  }
  // Ends the forms made by CreateForm, the last one first, and clears their references.
  void DestroyForms();
  // The end of the program: DestroyForms, then the QApplication that Initialize made.
  void Finalize();

  // Shows the main form (or, when it was left minimized, minimizes the application without
  // showing it), runs the event loop until the main form closes or Terminate, then calls
  // vcl::MainLoopEnded.
  void Run();
  // Ends the loop, and with it every modal window now open (also before Run); a terminated
  // program shows no further modal window.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Runs the events that are waiting now.
  void ProcessMessages();

  // Minimize hides the program's windows (with a notification area: otherwise the main form
  // stays minimized on the task bar) and tells the minimize listeners; Restore brings them
  // back, the main form in its normal state, and tells the restore listeners. Each acts only
  // when the application is not yet in that state.
  void Minimize();
  void Restore();
  bool Minimized() const { return minimized_; }

  // Listeners of Minimize and Restore (the tray icon). The id removes them.
  int AddStateListener(std::function<void(bool minimized)> listener);
  void RemoveStateListener(int id);

  // The application's icon (also the tray icon's): one picture in several sizes, each from a
  // resource or file path.
  void SetIcon(const std::vector<std::string>& paths);

  // The default exception box: "Title: message" on standard error, then an error box. While
  // it is up, messages taken from the queue are dropped.
  void ShowException(const std::string& message);

  // Tests: back to the state of a new process (the forms made by CreateForm end).
  void ResetForTest();

 private:
  friend class TForm;
  struct Impl;
  void Adopt(TForm* form, std::function<void()> clearReference);
  void FinishCreation(TForm& form);
  void Forget(TForm* form);  // a form's destructor
  void EnsureWindow();
  void ReadBroadcasts();
  void DeliverMessage(TMsg& msg);  // main thread, from the queue
  void NotifyState(bool minimized);
  static void DropQtObjects();

  std::unique_ptr<Impl> impl_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  bool minimized_ = false;
};

// The program's one application object; it exists for the whole process.
extern TApplication* const Application;

}  // namespace vcl
