// Forms of the class library over Qt widgets, with the controls, the application object and
// the message boxes they come with. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/vcl/widgets/application.h"
#include "platform/vcl/widgets/controls.h"
#include "platform/vcl/widgets/dialogs.h"
#include "platform/vcl/widgets/tray.h"

class QEventLoop;

namespace vcl {

// What closing a form does: caHide hides it (the main form: ends the program), caNone keeps
// it open, caMinimize minimizes it, caFree hides and releases it.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
// bsSingle: fixed size, title bar with system menu, minimize and close box, no maximize.
// bsToolWindow: fixed size, small title bar with only a close box.
enum class TFormBorderStyle { bsSizeable, bsSingle, bsToolWindow };
// poMainFormCenter: centred over the main form the first time it is shown.
enum class TPosition { poDesigned, poMainFormCenter };

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class TForm : public TControl {
 public:
  TForm();
  ~TForm() override;  // destroys the window and every widget on it

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  int ClientWidth() const;
  int ClientHeight() const;

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle style);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }

  // While the form is not shown, setting the state only records it (Run acts on it). On a
  // shown main form, wsMinimized minimizes the application and wsNormal restores it.
  TWindowState WindowState() const { return windowState_; }
  void SetWindowState(TWindowState state);

  void Show();
  void Hide();
  // As the close box: runs OnClose with caHide (the main form) and acts on the result.
  void Close();
  // Shows the form modally over the program's other windows, which take no input until it
  // closes; then hides it and returns ModalResult. Posted messages reach the message watch.
  int ShowModal();
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int result);  // non-zero ends ShowModal
  // Brings the window to the front and activates it (SetForegroundWindow).
  void BringToFront();
  // The form's window handle: a number of its own, never 0.
  std::uintptr_t Handle() const { return handle_; }

  // Runs OnCreate the way form creation does: an exception goes to vcl::HandleException.
  void DoCreate();

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;  // each time the form becomes visible
  TCloseEvent OnClose;

 private:
  friend class TApplication;
  friend class FormWindow;
  void Shown();              // the window became visible
  bool CloseRequested();     // the close box; true when the window may close
  void MinimizeRequested();  // the minimize box
  void EndModalIfDone();
  void PlaceFirstTime();
  void ApplyBorder();
  void ApplyMinimized(bool hide);  // the application minimizes
  void ApplyNormal();              // the application restores

  TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
  TPosition position_ = TPosition::poDesigned;
  TWindowState windowState_ = TWindowState::wsNormal;
  std::uintptr_t handle_;
  int modalResult_ = 0;
  bool placed_ = false;
  QEventLoop* modalLoop_ = nullptr;
};

}  // namespace vcl
