// Labels, the link label, the edit box and the check box.
#include <QCheckBox>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <limits>

#include "platform/vcl/widgets/ansi.h"
#include "platform/vcl/widgets/controls.h"

namespace vcl {

// Puts labels, a link, an edit box and a check box over Qt widgets, converting between ANSI
// strings outside and QString inside. Each getter and setter fetches the widget again and checks
// it for null: reads then give an empty string or false, and writes do nothing. Qt signals reach
// the handlers through Fire, and a handler is looked up when the signal comes, so it may be
// assigned after construction.
TLabel::TLabel(QLabel* label, bool autoSize) : TControl(label), autoSize_(autoSize) { FitText(); }

// The height is one text line, and an empty caption gives width 0. Without autoSize the label
// keeps its size.
void TLabel::FitText() {
  auto* label = static_cast<QLabel*>(Widget());
  if (!autoSize_ || label == nullptr) return;
  const QFontMetrics metrics(label->font());
  label->resize(metrics.horizontalAdvance(label->text()), metrics.height());
}

std::string TLabel::Caption() const {
  auto* label = static_cast<QLabel*>(Widget());
  return label ? QStringToAnsi(label->text()) : "";
}

void TLabel::SetCaption(const std::string& caption) {
  if (auto* label = static_cast<QLabel*>(Widget())) label->setText(AnsiToQString(caption));
  FitText();
}

TBevel::TBevel(QFrame* frame) : TControl(frame) {}

TLinkLabel::TLinkLabel(QLabel* label, const std::string& caption, const std::string& url)
    : TControl(label), caption_(caption), url_(url) {
  label->setTextFormat(Qt::RichText);
  // Both values go in with one arg call, so a "%2F" inside the url is not taken for the second
  // placeholder. Escaping makes a caption such as "A<B" show as typed instead of starting a tag.
  label->setText(
      QStringLiteral("<a href=\"%1\" style=\"color:#0000ff; text-decoration:underline\">%2</a>")
          .arg(AnsiToQString(url).toHtmlEscaped(), AnsiToQString(caption).toHtmlEscaped()));
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  // With this on, Qt would open the link itself and not emit linkActivated, so Click would not
  // run.
  label->setOpenExternalLinks(false);
  label->setCursor(Qt::PointingHandCursor);
  label->adjustSize();  // sized to its text
  QObject::connect(label, &QLabel::linkActivated, Context(), [this] { Fire([this] { Click(); }); });
}

void TLinkLabel::Click() { QDesktopServices::openUrl(QUrl(AnsiToQString(url_))); }

TEdit::TEdit(QLineEdit* edit) : TControl(edit) {
  // QLineEdit otherwise cuts text at 32767 characters.
  edit->setMaxLength(std::numeric_limits<int>::max());
  QObject::connect(edit, &QLineEdit::textChanged, Context(), [this] {
    if (OnChange) Fire([this] { OnChange(this); });
  });
}

std::string TEdit::Text() const {
  auto* edit = static_cast<QLineEdit*>(Widget());
  return edit ? QStringToAnsi(edit->text()) : "";
}

void TEdit::SetText(const std::string& text) {
  auto* edit = static_cast<QLineEdit*>(Widget());
  if (!edit || text == Text()) return;  // the same text is no change
  // Emits textChanged, so OnChange runs for text set by the program as well as for typing.
  edit->setText(AnsiToQString(text));
}

TCheckBox::TCheckBox(QCheckBox* box) : TControl(box) {
  // clicked comes from the user's action, not from setChecked; SetChecked therefore calls OnClick
  // itself, and the handler runs once either way.
  QObject::connect(box, &QCheckBox::clicked, Context(), [this] {
    if (OnClick) Fire([this] { OnClick(this); });
  });
}

std::string TCheckBox::Caption() const {
  auto* box = static_cast<QCheckBox*>(Widget());
  return box ? QStringToAnsi(box->text()) : "";
}

void TCheckBox::SetCaption(const std::string& caption) {
  if (auto* box = static_cast<QCheckBox*>(Widget())) box->setText(AnsiToQString(caption));
}

bool TCheckBox::Checked() const {
  auto* box = static_cast<QCheckBox*>(Widget());
  return box && box->isChecked();
}

// As the class library does, the handler runs directly: its exception reaches the caller.
void TCheckBox::SetChecked(bool on) {
  auto* box = static_cast<QCheckBox*>(Widget());
  if (!box || box->isChecked() == on) return;
  box->setChecked(on);
  if (OnClick) OnClick(this);
}

}  // namespace vcl
