// TTrayIcon over QSystemTrayIcon.
#include "platform/vcl/widgets/tray.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

#include "platform/vcl/widgets/ansi.h"
#include "platform/vcl/widgets/application.h"

namespace vcl {

namespace {

std::optional<bool> trayOverride;

}  // namespace

struct TTrayIcon::Impl {
  QSystemTrayIcon icon;
};

TTrayIcon::TTrayIcon() : impl_(std::make_unique<Impl>()) {
  QObject::connect(&impl_->icon, &QSystemTrayIcon::activated, &impl_->icon,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     switch (reason) {
                       case QSystemTrayIcon::Trigger: Mouse(TMouse::LeftUp); break;
                       case QSystemTrayIcon::Context: Mouse(TMouse::RightDown); break;
                       case QSystemTrayIcon::DoubleClick: Mouse(TMouse::DoubleClick); break;
                       default: Mouse(TMouse::Middle); break;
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
  if (QSystemTrayIcon::isSystemTrayAvailable()) impl_->icon.show();
}

// No pop-up menu is attached and the program handles no mouse event of its own.
void TTrayIcon::Mouse(TMouse event) {
  if (event == TMouse::LeftUp && shown_) Application->Restore();
}

}  // namespace vcl
