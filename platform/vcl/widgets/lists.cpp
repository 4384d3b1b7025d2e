// The memo's lines and the status bar's panels.
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/widgets/ansi.h"
#include "platform/vcl/widgets/controls.h"

namespace vcl {

namespace {

bool EndsWithBreak(const QTextDocument& doc) { return doc.lastBlock().text().isEmpty(); }

}  // namespace

TMemoLines::TMemoLines(QPlainTextEdit* edit) : edit_(edit) {}

// An empty last block is the break after the last line, not a line of its own.
int TMemoLines::Count() const {
  const QTextDocument& doc = *edit_->document();
  const int blocks = doc.blockCount();
  return EndsWithBreak(doc) ? blocks - 1 : blocks;
}

std::string TMemoLines::operator[](int index) const {
  if (index < 0 || index >= Count()) return "";
  return QStringToAnsi(edit_->document()->findBlockByNumber(index).text());
}

void TMemoLines::Add(const std::string& line) {
  QTextCursor cursor(edit_->document());
  cursor.movePosition(QTextCursor::End);
  QString text = AnsiToQString(line) + QLatin1Char('\n');
  if (!EndsWithBreak(*edit_->document())) text.prepend(QLatin1Char('\n'));
  cursor.insertText(text);
  // The caret follows the new line, so the log shows its latest line.
  edit_->setTextCursor(cursor);
  edit_->ensureCursorVisible();
}

void TMemoLines::Clear() { edit_->clear(); }

std::string TMemoLines::Text() const {
  std::string out;
  for (int i = 0, n = Count(); i < n; ++i) {
    out += (*this)[i];
    out += '\n';
  }
  return out;
}

void TMemoLines::SetText(const std::string& text) { edit_->setPlainText(AnsiToQString(text)); }

TMemo::TMemo(QPlainTextEdit* edit) : TControl(edit), lines_(edit) {}

std::string TStatusPanel::Text() const { return QStringToAnsi(label_->text()); }

void TStatusPanel::SetText(const std::string& text) { label_->setText(AnsiToQString(text)); }

int TStatusPanel::Width() const { return label_->width(); }

TStatusPanel& TStatusPanels::Items(int index) {
  if (index < 0 || index >= Count()) {
    throw Exception("List index out of bounds (" + IntToStr(index) + ")");
  }
  return panels_[static_cast<std::size_t>(index)];
}

TStatusBar::TStatusBar(QFrame* bar, const std::vector<QLabel*>& panels) : TControl(bar) {
  for (QLabel* label : panels) panels_.Add(label);
}

}  // namespace vcl
