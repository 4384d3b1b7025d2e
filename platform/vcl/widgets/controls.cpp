/*
 * Passes each property straight to the Qt widget and caches none of it. Once the widget is
 * destroyed, getters give 0, false or an empty string and setters do nothing.
 */
#include "platform/vcl/widgets/controls.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <exception>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/widgets/ansi.h"

namespace vcl {

struct TControl::Impl {
  // Becomes null by itself when the widget is deleted, so the control may outlive it.
  QPointer<QWidget> widget;
  QObject context;
};

TControl::TControl(QWidget* widget) : impl_(std::make_unique<Impl>()) { impl_->widget = widget; }

TControl::~TControl() = default;

QWidget* TControl::Widget() const { return impl_->widget.data(); }

QObject* TControl::Context() const { return &impl_->context; }

void TControl::Fire(const std::function<void()>& call) {
  // Handlers run from Qt's event dispatch, which exceptions must not unwind through.
  try {
    call();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

int TControl::Left() const { return Widget() ? Widget()->x() : 0; }
int TControl::Top() const { return Widget() ? Widget()->y() : 0; }
int TControl::Width() const { return Widget() ? Widget()->width() : 0; }
int TControl::Height() const { return Widget() ? Widget()->height() : 0; }

void TControl::SetBounds(int left, int top, int width, int height) {
  if (Widget()) Widget()->setGeometry(left, top, width, height);
}

bool TControl::Enabled() const { return Widget() && Widget()->isEnabled(); }

void TControl::SetEnabled(bool on) {
  if (Widget()) Widget()->setEnabled(on);
}

// Qt also counts the ancestors: after SetVisible(true) on a control whose form is hidden, this
// still gives false.
bool TControl::Visible() const { return Widget() && Widget()->isVisible(); }

void TControl::SetVisible(bool on) {
  if (Widget()) Widget()->setVisible(on);
}

std::string TControl::Hint() const { return Widget() ? QStringToAnsi(Widget()->toolTip()) : ""; }

void TControl::SetHint(const std::string& hint) {
  if (Widget()) Widget()->setToolTip(AnsiToQString(hint));
}

}  // namespace vcl
