// The application object: creation of forms, the main loop, minimize and restore, the
// message watch and the default exception box.
#include "platform/vcl/widgets/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/widgets/ansi.h"
#include "platform/vcl/widgets/app_signals.h"
#include "platform/vcl/widgets/dialogs_impl.h"
#include "platform/vcl/widgets/forms.h"
#include "platform/vcl/widgets/forms_impl.h"
#include "platform/win/instance.h"

namespace vcl {

namespace {

constexpr std::uintptr_t kApplicationHandle = 0x10000;

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class MessageEvent : public QEvent {
 public:
  explicit MessageEvent(const TMsg& m) : QEvent(kMessageEvent), msg(m) {}
  TMsg msg;
};

std::uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

struct TApplication::Impl {
  // The hidden application window: posted messages are delivered to it.
  class Window : public QObject {
   public:
    explicit Window(TApplication& app) : app_(app) {}
    bool event(QEvent* e) override {
      if (e->type() != kMessageEvent) return QObject::event(e);
      app_.DeliverMessage(static_cast<MessageEvent*>(e)->msg);
      return true;
    }

   private:
    TApplication& app_;
  };

  // Any window that is modal and gets minimized (by the desktop's minimize button) takes the
  // application with it, as a modal window's minimize does on Windows; a modal window that the
  // task bar brings back restores it. Forms and plain dialogs (message boxes) alike.
  class ModalWatch : public QObject {
   public:
    explicit ModalWatch(TApplication& app) : app_(app) {}
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() != QEvent::WindowStateChange || !o->isWidgetType()) return false;
      auto* w = static_cast<QWidget*>(o);
      if (!w->isWindow() || !w->isModal() || !w->isVisible()) return false;
      if (w->isMinimized()) {
        app_.Minimize();
      } else if (app_.Minimized()) {
        app_.Restore();
      }
      return false;
    }

   private:
    TApplication& app_;
  };

  struct Adopted {
    TForm* form;
    std::function<void()> clearReference;
  };

  std::unique_ptr<QApplication> ownApp;
  std::atomic<Window*> window{nullptr};
  QPointer<ModalWatch> modalWatch;  // a child of the QCoreApplication
  std::unique_ptr<win::MessageListener> listener;
  std::unique_ptr<QSocketNotifier> listenerNotifier;
  std::vector<Adopted> forms;
  std::map<int, std::function<void(bool)>> stateListeners;
  int nextListener = 1;
  int exceptionBoxDepth = 0;
  // The windows that Minimize hid, the top modal one first; Restore shows them again, the
  // last one first, so that the modal window that was on top comes back on top.
  std::vector<QPointer<QWidget>> hiddenByMinimize;
  int restoring = 0;  // inside Restore: the state changes it makes are no minimize
};

namespace {

TApplication theApplication;

}  // namespace

TApplication* const Application = &theApplication;

// The Qt objects go with the QCoreApplication they belong to.
void TApplication::DropQtObjects() {
  auto& impl = *Application->impl_;
  impl.listenerNotifier.reset();
  impl.listener.reset();
  delete impl.window.exchange(nullptr);
}

TApplication::TApplication() : impl_(std::make_unique<Impl>()) {}

// Nothing of Qt may be ended this late (static destruction): what Finalize did not end stays.
TApplication::~TApplication() {
  (void)impl_->ownApp.release();
  (void)impl_->listenerNotifier.release();
  impl_->window.store(nullptr);
}

void TApplication::Initialize() {
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "QuorvixServer";
    static char* argv[] = {name, nullptr};
    impl_->ownApp = std::make_unique<QApplication>(argc, argv);
  }
  QGuiApplication::setQuitOnLastWindowClosed(false);  // only Terminate ends the loop
  SetExceptionHandler([this](const std::string& message) { ShowException(message); });
  EnsureWindow();
  if (!impl_->listener) {
    impl_->listener = win::MessageListener::Open();
    if (impl_->listener) {
      impl_->listenerNotifier = std::make_unique<QSocketNotifier>(
          impl_->listener->Fd(), QSocketNotifier::Read, QCoreApplication::instance());
      QObject::connect(impl_->listenerNotifier.get(), &QSocketNotifier::activated,
                       [this] { ReadBroadcasts(); });
    }
  }
  InstallCloseSignals([this] {
    if (mainForm_ != nullptr) {
      mainForm_->Close();
    } else {
      Terminate();
    }
  });
}

std::string TApplication::Title() const { return ApplicationTitle(); }

void TApplication::SetTitle(const std::string& title) { SetApplicationTitle(title); }

void TApplication::EnsureWindow() {
  QCoreApplication* core = QCoreApplication::instance();
  if (core == nullptr) return;
  if (impl_->modalWatch.isNull()) {
    impl_->modalWatch = new Impl::ModalWatch(*this);
    impl_->modalWatch->setParent(core);
    core->installEventFilter(impl_->modalWatch);
  }
  if (impl_->window.load() != nullptr) return;
  // A child of the QCoreApplication: ended by DropQtObjects, or with the QCoreApplication
  // itself, and never left without an owner when the program's end skips both.
  auto* window = new Impl::Window(*this);
  window->setParent(core);
  impl_->window.store(window);
  qAddPostRoutine(DropQtObjects);
}

void TApplication::ReadBroadcasts() {
  while (auto m = impl_->listener->Receive()) {
    TMsg msg;
    msg.hwnd = Handle();
    msg.message = m->message;
    msg.wParam = m->wParam;
    msg.lParam = m->lParam;
    PostAppMessage(msg);
  }
}

void TApplication::PostAppMessage(const TMsg& msg) {
  if (impl_->window.load() == nullptr && IsMainThread()) EnsureWindow();
  Impl::Window* window = impl_->window.load();
  if (window == nullptr) return;
  TMsg copy = msg;
  if (copy.time == 0) copy.time = TickCount();
  QCoreApplication::postEvent(window, new MessageEvent(copy));
}

std::uintptr_t TApplication::Handle() const { return kApplicationHandle; }

// A message taken by the exception box's own loop reaches no watch: it has no effect.
void TApplication::DeliverMessage(TMsg& msg) {
  if (impl_->exceptionBoxDepth > 0 || !OnMessage) return;
  bool handled = false;
  try {
    OnMessage(msg, handled);
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TApplication::Adopt(TForm* form, std::function<void()> clearReference) {
  impl_->forms.push_back({form, std::move(clearReference)});
}

void TApplication::FinishCreation(TForm& form) {
  form.DoCreate();
  if (mainForm_ == nullptr) mainForm_ = &form;
}

void TApplication::Forget(TForm* form) {
  auto& forms = impl_->forms;
  for (auto it = forms.begin(); it != forms.end(); ++it) {
    if (it->form == form) {
      it->clearReference();
      forms.erase(it);
      break;
    }
  }
  if (mainForm_ == form) mainForm_ = nullptr;
}

void TApplication::DestroyForms() {
  while (!impl_->forms.empty()) {
    TForm* form = impl_->forms.back().form;
    delete form;  // its destructor forgets it here and clears its reference
  }
}

void TApplication::Finalize() {
  DestroyForms();
  if (impl_->ownApp) {
    impl_->ownApp.reset();  // its post routines drop our Qt objects
  } else {
    DropQtObjects();
  }
}

void TApplication::Run() {
  if (!terminated_ && mainForm_ != nullptr) {
    if (mainForm_->WindowState() == TWindowState::wsMinimized) {
      Minimize();
    } else {
      mainForm_->Show();
    }
    if (!terminated_) QCoreApplication::exec();
  }
  MainLoopEnded();
}

void TApplication::Terminate() {
  terminated_ = true;
  // exit, not quit: quit asks every window to close first, and a modal form says no.
  QCoreApplication::exit(0);  // inside Run: every running loop ends, modal ones included
  // Before Run (a box of start-up) quit reaches no loop: end the modal windows ourselves.
  for (TForm* form : LiveForms()) {
    if (form->modalLoop_ != nullptr) form->modalLoop_->quit();
  }
  if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
}

void TApplication::ResetForTest() {
  if (terminated_ && QCoreApplication::instance() != nullptr) {
    // Terminate outside the loop leaves Qt's "quit now" mark, which ends every later loop at
    // once; running the loop once clears it.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
  }
  DestroyForms();
  OnMessage = nullptr;
  mainForm_ = nullptr;
  terminated_ = false;
  minimized_ = false;
  impl_->hiddenByMinimize.clear();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(); }

// The modal windows are hidden, not only minimized: a hidden window leaves Qt's modal stack,
// so nothing blocks the tray icon's clicks, while each modal loop runs on. Without a
// notification area they stay minimized on the task bar, where the operator finds them.
void TApplication::Minimize() {
  if (minimized_ || impl_->restoring > 0) return;
  minimized_ = true;
  const bool tray = TTrayIcon::SystemTrayAvailable();
  auto& hidden = impl_->hiddenByMinimize;
  hidden.clear();
  QWidget* mainWidget = mainForm_ != nullptr ? mainForm_->Widget() : nullptr;
  if (tray) {
    while (QWidget* modal = QApplication::activeModalWidget()) {
      if (!modal->isVisible() || modal == mainWidget) break;
      hidden.emplace_back(modal);
      modal->hide();
      if (QApplication::activeModalWidget() == modal) break;  // still on the stack: give up
    }
  }
  for (TForm* form : LiveForms()) {
    if (form == mainForm_ || form->Widget() == nullptr || !form->Visible()) continue;
    if (!tray && form->Widget()->isModal()) continue;
    hidden.emplace_back(form->Widget());
    form->Hide();
  }
  if (mainForm_ != nullptr) mainForm_->ApplyMinimized(tray);
  NotifyState(true);
}

// The main form comes back normal and in front, then the hidden windows on top of it, none of
// them minimized: a window shown in the minimized state would be mapped iconic, and the
// desktop would minimize the program again at once.
void TApplication::Restore() {
  if (!minimized_) return;
  minimized_ = false;
  struct Guard {
    int& n;
    explicit Guard(int& d) : n(d) { ++n; }
    ~Guard() { --n; }
  } guard(impl_->restoring);
  if (mainForm_ != nullptr) {
    mainForm_->ApplyNormal();
    if (QWidget* w = mainForm_->Widget()) {
      w->raise();
      w->activateWindow();
    }
  }
  auto hidden = std::move(impl_->hiddenByMinimize);
  impl_->hiddenByMinimize.clear();
  for (auto it = hidden.rbegin(); it != hidden.rend(); ++it) {
    QWidget* w = it->data();
    if (w == nullptr) continue;
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
  }
  if (QWidget* top = QApplication::activeModalWidget(); top != nullptr && top->isVisible()) {
    top->raise();
    top->activateWindow();
  }
  NotifyState(false);
}

int TApplication::AddStateListener(std::function<void(bool minimized)> listener) {
  const int id = impl_->nextListener++;
  impl_->stateListeners[id] = std::move(listener);
  return id;
}

void TApplication::RemoveStateListener(int id) { impl_->stateListeners.erase(id); }

void TApplication::NotifyState(bool minimized) {
  auto listeners = impl_->stateListeners;  // a listener may remove itself
  for (auto& [id, listener] : listeners) listener(minimized);
}

void TApplication::SetIcon(const std::vector<std::string>& paths) {
  if (QCoreApplication::instance() == nullptr) return;
  QIcon icon;
  for (const std::string& path : paths) icon.addFile(AnsiToQString(path));
  QGuiApplication::setWindowIcon(icon);
}

void TApplication::ShowException(const std::string& message) {
  struct Depth {
    int& n;
    explicit Depth(int& d) : n(d) { ++n; }
    ~Depth() { --n; }
  } depth(impl_->exceptionBoxDepth);
  ShowMessageBox(TMessageBoxKind::Error, message);
}

}  // namespace vcl
