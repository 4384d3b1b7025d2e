// TForm over a top-level QWidget.
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/widgets/ansi.h"
#include "platform/vcl/widgets/forms.h"
#include "platform/vcl/widgets/forms_impl.h"

namespace vcl {

namespace {

std::vector<TForm*>& Forms() {
  static std::vector<TForm*> forms;
  return forms;
}

std::uintptr_t nextHandle = 0x10001;
constexpr int mrCancel = 2;

}  // namespace

const std::vector<TForm*>& LiveForms() { return Forms(); }

// The window of a form: turns the window's events into the form's.
class FormWindow : public QWidget {
 public:
  explicit FormWindow(TForm* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (owner_ == nullptr || owner_->CloseRequested()) {
      e->accept();
    } else {
      e->ignore();
    }
  }
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    if (owner_ != nullptr && !e->spontaneous()) owner_->Shown();
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (owner_ == nullptr || e->type() != QEvent::WindowStateChange) return;
    if (isMinimized()) {
      owner_->MinimizeRequested();
    } else if (Application->Minimized() && Application->MainForm() == owner_) {
      Application->Restore();  // the desktop brought the minimized window back
    }
  }

 private:
  TForm* owner_;
};

// The Windows dialog font is rarely installed here; Qt falls back to the first of these that
// is, the narrow one last so that texts laid out for it still fit.
void SubstituteWindowsFonts() {
  static const bool done = [] {
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
         QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed")});
    return true;
  }();
  (void)done;
}

TForm::TForm() : TControl(new FormWindow(this)), handle_(nextHandle++) {
  SubstituteWindowsFonts();
  Forms().push_back(this);
  QGuiApplication::setQuitOnLastWindowClosed(false);  // only Terminate ends the loop
  Application->EnsureWindow();                        // the watch of modal windows' minimize
}

TForm::~TForm() {
  auto& forms = Forms();
  forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
  Application->Forget(this);
  if (modalLoop_ != nullptr) modalLoop_->quit();
  if (auto* w = static_cast<FormWindow*>(Widget())) {
    w->Detach();  // the derived form is gone: no event may reach it
    delete w;
  }
}

std::string TForm::Caption() const {
  return Widget() ? QStringToAnsi(Widget()->windowTitle()) : "";
}

void TForm::SetCaption(const std::string& caption) {
  if (Widget()) Widget()->setWindowTitle(AnsiToQString(caption));
}

int TForm::ClientWidth() const { return Width(); }
int TForm::ClientHeight() const { return Height(); }

void TForm::SetBorderStyle(TFormBorderStyle style) {
  borderStyle_ = style;
  ApplyBorder();
}

void TForm::ApplyBorder() {
  QWidget* w = Widget();
  if (w == nullptr) return;
  Qt::WindowFlags flags = Qt::Window;
  switch (borderStyle_) {
    case TFormBorderStyle::bsSingle:
      flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
      break;
    case TFormBorderStyle::bsToolWindow:
      flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
      break;
    case TFormBorderStyle::bsSizeable:
      break;
  }
  const bool visible = w->isVisible();
  w->setWindowFlags(flags);
  if (borderStyle_ == TFormBorderStyle::bsSizeable) {
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    w->setFixedSize(w->size());
  }
  if (visible) w->show();
}

void TForm::SetWindowState(TWindowState state) {
  QWidget* w = Widget();
  if (w == nullptr || !w->isVisible()) {
    windowState_ = state;  // recorded; Run or the next showing acts on it
    return;
  }
  if (Application->MainForm() == this) {
    if (state == TWindowState::wsMinimized) {
      Application->Minimize();
      return;
    }
    if (Application->Minimized()) {
      Application->Restore();
      return;
    }
  }
  windowState_ = state;
  switch (state) {
    case TWindowState::wsNormal:
      w->showNormal();
      break;
    case TWindowState::wsMinimized:
      w->showMinimized();
      break;
    case TWindowState::wsMaximized:
      w->showMaximized();
      break;
  }
}

void TForm::Show() {
  if (QWidget* w = Widget()) {
    PlaceFirstTime();
    w->show();
  }
}

void TForm::Hide() {
  if (QWidget* w = Widget()) w->hide();
}

void TForm::Close() {
  if (QWidget* w = Widget()) w->close();
}

// A modal window open over the form stays in front of it, as an owned window does.
void TForm::BringToFront() {
  if (QWidget* w = Widget()) {
    w->raise();
    w->activateWindow();
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != w && modal->isVisible()) {
      modal->raise();
      modal->activateWindow();
    }
  }
}

void TForm::DoCreate() {
  if (!OnCreate) return;
  try {
    OnCreate(this);
  } catch (...) {
    HandleException(std::current_exception());  // the form is made all the same
  }
}

void TForm::Shown() {
  if (!OnShow) return;
  Fire([this] { OnShow(this); });
}

// A main form that closes ends the program; caNone keeps any form open.
bool TForm::CloseRequested() {
  if (modalLoop_ != nullptr) {
    modalResult_ = mrCancel;
    EndModalIfDone();
    return false;  // ShowModal hides the form when its loop ends
  }
  TCloseAction action = TCloseAction::caHide;
  try {
    if (OnClose) OnClose(this, action);
  } catch (...) {
    HandleException(std::current_exception());
    return false;
  }
  if (action == TCloseAction::caNone) return false;
  if (Application->MainForm() == this) {
    Application->Terminate();
    return true;
  }
  switch (action) {
    case TCloseAction::caMinimize:
      SetWindowState(TWindowState::wsMinimized);
      return false;
    case TCloseAction::caFree:
      QMetaObject::invokeMethod(
          Context(), [this] { delete this; }, Qt::QueuedConnection);
      return true;
    default:
      return true;
  }
}

void TForm::MinimizeRequested() {
  if (Application->MainForm() == this) {
    Application->Minimize();
  } else {
    windowState_ = TWindowState::wsMinimized;
  }
}

void TForm::ApplyMinimized(bool hide) {
  windowState_ = TWindowState::wsMinimized;
  if (QWidget* w = Widget()) {
    if (hide) {
      w->hide();
    } else {
      w->showMinimized();  // no notification area: the task bar keeps the window reachable
    }
  }
}

void TForm::ApplyNormal() {
  windowState_ = TWindowState::wsNormal;
  if (QWidget* w = Widget()) {
    PlaceFirstTime();
    w->showNormal();
  }
}

void TForm::PlaceFirstTime() {
  if (placed_) return;
  placed_ = true;
  QWidget* w = Widget();
  if (position_ != TPosition::poMainFormCenter || w == nullptr) return;
  QRect area;
  QSize size = w->frameGeometry().size();
  TForm* main = Application->MainForm();
  if (main != nullptr && main != this && main->Widget() != nullptr) {
    QWidget* m = main->Widget();
    area = m->frameGeometry();
    // A window not yet shown has no frame: take the main window's as the estimate.
    if (size == w->size()) {
      size += m->frameGeometry().size() - m->size();
    }
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  w->move(area.x() + (area.width() - size.width()) / 2,
          area.y() + (area.height() - size.height()) / 2);
}

void TForm::SetModalResult(int result) {
  modalResult_ = result;
  EndModalIfDone();
}

// The form's close handler may keep a modal form open (caNone).
void TForm::EndModalIfDone() {
  if (modalLoop_ == nullptr || modalResult_ == 0) return;
  TCloseAction action = TCloseAction::caHide;
  try {
    if (OnClose) OnClose(this, action);
  } catch (...) {
    HandleException(std::current_exception());
    action = TCloseAction::caNone;
  }
  if (action == TCloseAction::caNone) {
    modalResult_ = 0;
    return;
  }
  modalLoop_->quit();
}

int TForm::ShowModal() {
  QWidget* w = Widget();
  if (w == nullptr || Application->Terminated()) return 0;
  if (w->isVisible() || modalLoop_ != nullptr)
    throw Exception("Cannot make a visible window modal");
  modalResult_ = 0;
  PlaceFirstTime();
  TForm* main = Application->MainForm();
  if (main != nullptr && main != this && main->Widget() != nullptr) {
    w->winId();
    main->Widget()->winId();
    w->windowHandle()->setTransientParent(main->Widget()->windowHandle());
  }
  w->setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  modalLoop_ = &loop;
  w->show();
  w->raise();
  w->activateWindow();
  loop.exec(QEventLoop::DialogExec);
  modalLoop_ = nullptr;
  if (QWidget* still = Widget()) {
    still->hide();
    still->setWindowModality(Qt::NonModal);
  }
  return modalResult_;
}

}  // namespace vcl
