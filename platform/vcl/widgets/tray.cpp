// TTrayIcon over QSystemTrayIcon.
#include "platform/vcl/widgets/tray.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QSet>
#include <QSystemTrayIcon>
#include <QWidget>

#include "platform/vcl/widgets/ansi.h"
#include "platform/vcl/widgets/application.h"

namespace vcl {

namespace {

std::optional<bool> trayOverride;

}  // namespace

// The icon's window in an XEmbed notification area: Qt reports its left button as activated
// on the press; we want the release over the icon, so we read the buttons ourselves.
class TrayClickFilter : public QObject {
 public:
  explicit TrayClickFilter(TTrayIcon& owner) : owner_(owner) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    const bool press = e->type() == QEvent::MouseButtonPress;
    if (!press && e->type() != QEvent::MouseButtonRelease) return false;
    auto* m = static_cast<QMouseEvent*>(e);
    auto* w = static_cast<QWidget*>(o);
    using M = TTrayIcon::TMouse;
    std::optional<M> event;
    switch (m->button()) {
      case Qt::LeftButton:
        if (press) {
          event = M::LeftDown;
        } else if (w->rect().contains(m->position().toPoint())) {
          event = M::LeftUp;  // released over the icon, not dragged off it
        }
        break;
      case Qt::RightButton:
        event = press ? M::RightDown : M::RightUp;
        break;
      default:
        if (press) event = M::Middle;
        break;
    }
    // Later, not inside the icon window's own event: a restore removes that window.
    if (event) {
      QMetaObject::invokeMethod(
          this, [this, ev = *event] { owner_.Mouse(ev); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  TTrayIcon& owner_;
};

struct TTrayIcon::Impl {
  explicit Impl(TTrayIcon& owner) : filter(owner) {}
  QSystemTrayIcon icon;
  TrayClickFilter filter;
  QPointer<QWidget> iconWindow;  // set while an XEmbed icon window stands for the icon
};

namespace {

QSet<QWidget*> XEmbedIconWindows() {
  QSet<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->inherits("QSystemTrayIconSys")) out.insert(w);
  }
  return out;
}

}  // namespace

TTrayIcon::TTrayIcon() : impl_(std::make_unique<Impl>(*this)) {
  // Other notification areas (StatusNotifierItem) report a click as a whole: Trigger.
  QObject::connect(&impl_->icon, &QSystemTrayIcon::activated, &impl_->icon,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     const bool ownButtons = !impl_->iconWindow.isNull();
                     switch (reason) {
                       case QSystemTrayIcon::Trigger:
                         if (!ownButtons) Mouse(TMouse::LeftUp);
                         break;
                       case QSystemTrayIcon::Context:
                         if (!ownButtons) Mouse(TMouse::RightDown);
                         break;
                       case QSystemTrayIcon::DoubleClick:
                         Mouse(TMouse::DoubleClick);
                         break;
                       default:
                         if (!ownButtons) Mouse(TMouse::Middle);
                         break;
                     }
                   });
  listener_ = Application->AddStateListener([this](bool minimized) { Follow(minimized); });
  if (Application->Minimized()) Follow(true);
}

TTrayIcon::~TTrayIcon() { Application->RemoveStateListener(listener_); }

bool TTrayIcon::SystemTrayAvailable() {
  return trayOverride ? *trayOverride : QSystemTrayIcon::isSystemTrayAvailable();
}

void TTrayIcon::SetSystemTrayAvailableForTest(std::optional<bool> available) {
  trayOverride = available;
}

void TTrayIcon::SetHint(const std::string& hint) {
  hint_ = hint;
  if (shown_) impl_->icon.setToolTip(AnsiToQString(ShownTip()));  // shows at once
}

std::string TTrayIcon::ShownTip() const { return shown_ ? hint_.substr(0, MaxTipLength) : ""; }

// Added when the application minimizes, removed when it restores.
void TTrayIcon::Follow(bool minimized) {
  shown_ = minimized && SystemTrayAvailable();
  if (!shown_) {
    impl_->icon.hide();
    return;
  }
  impl_->icon.setIcon(QGuiApplication::windowIcon());
  impl_->icon.setToolTip(AnsiToQString(ShownTip()));
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  // Qt makes a new XEmbed icon window on each showing: the one that was not there before.
  const QSet<QWidget*> before = XEmbedIconWindows();
  impl_->icon.show();
  for (QWidget* w : XEmbedIconWindows()) {
    if (!before.contains(w)) AttachIconWindow(w);
  }
}

void TTrayIcon::AttachIconWindow(QWidget* window) {
  if (impl_->iconWindow) impl_->iconWindow->removeEventFilter(&impl_->filter);
  impl_->iconWindow = window;
  if (window != nullptr) window->installEventFilter(&impl_->filter);
}

// No pop-up menu is attached and the program handles no mouse event of its own.
void TTrayIcon::Mouse(TMouse event) {
  if (event == TMouse::LeftUp && shown_) Application->Restore();
}

}  // namespace vcl
