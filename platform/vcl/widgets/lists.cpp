// The memo's lines and the status bar's panels.
#include <QAbstractTextDocumentLayout>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <chrono>

#include "platform/vcl/core/sysutils.h"
#include "platform/vcl/widgets/ansi.h"
#include "platform/vcl/widgets/controls.h"

namespace vcl {

namespace {

// A CR would end the block in the document; in the box it stands as a character of its own.
constexpr char16_t kCarriageReturn = 0xE00D;

// How long a new line may wait before it is drawn.
constexpr std::chrono::milliseconds kDrawDelay{100};
// Lines and characters held before they go into the document at once.
constexpr int kChunkLines = 2048;
constexpr qsizetype kChunkChars = 1024 * 1024;

bool EndsWithBreak(const QTextDocument& doc) { return doc.lastBlock().text().isEmpty(); }

void AppendLine(QString& out, const std::string& line) {
  const qsizetype from = out.size();
  AppendAnsi(out, line);
  if (line.find('\r') != std::string::npos) {
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = from; i < out.size(); ++i) {
      if (p[i] == u'\r') p[i] = kCarriageReturn;
    }
  }
  out += QLatin1Char('\n');
}

std::string BlockText(const QTextBlock& block) {
  QString text = block.text();
  text.replace(QChar(kCarriageReturn), QLatin1Char('\r'));
  return QStringToAnsi(text);
}

}  // namespace

// The lines added since the last insertion, and what puts them into the box: a timer of the
// main loop, or an operator's action on the box (it must find every line in place). Each
// insertion lays out the box's last lines (a 16 KB line takes milliseconds), so insertions
// come at most a few times a second however fast lines arrive.
class TMemoLines::Batch : public QObject {
 public:
  explicit Batch(QPlainTextEdit* edit) : edit_(edit) {
    edit->installEventFilter(this);
    edit->viewport()->installEventFilter(this);
    timer_.setSingleShot(true);
    timer_.setInterval(kDrawDelay);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Flush(); });
  }

  void Add(const std::string& line) {
    AppendLine(text_, line);
    // No insertion grows past a chunk's cost. The box hears of a chunk only at the next
    // drawing: told at once, it lays out the last lines to fit its scroll range each time.
    if (++lines_ >= kChunkLines || text_.size() >= kChunkChars) {
      QAbstractTextDocumentLayout* layout = edit_ ? edit_->document()->documentLayout() : nullptr;
      const bool was = layout && layout->blockSignals(true);
      Insert();
      if (layout) layout->blockSignals(was);
      unheard_ = true;
    }
    if (!timer_.isActive()) timer_.start();
  }

  void Drop() {
    text_ = QString();
    lines_ = 0;
  }

  void Flush() {
    timer_.stop();
    if (text_.isEmpty() && !inserted_) return;
    Insert();
    inserted_ = false;
    if (!edit_) return;
    if (unheard_) {
      QAbstractTextDocumentLayout* layout = edit_->document()->documentLayout();
      emit layout->documentSizeChanged(layout->documentSize());
      emit layout->update();
      unheard_ = false;
    }
    // The caret follows the new lines, so the log shows its latest line.
    QTextCursor cursor(edit_->document());
    cursor.movePosition(QTextCursor::End);
    edit_->setTextCursor(cursor);
    edit_->ensureCursorVisible();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::ShortcutOverride:
      case QEvent::InputMethod:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::DragEnter:
      case QEvent::Drop:
      case QEvent::ContextMenu:
        Flush();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // The held lines at the end of the document; nothing is laid out for it.
  void Insert() {
    QString text = std::move(text_);
    text_ = QString();
    lines_ = 0;
    if (!edit_ || text.isEmpty()) return;
    QTextDocument* doc = edit_->document();
    if (!EndsWithBreak(*doc)) text.prepend(QLatin1Char('\n'));
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    if (doc->isUndoRedoEnabled()) doc->clearUndoRedoStacks();
    inserted_ = true;
  }

  QPointer<QPlainTextEdit> edit_;
  QString text_;
  int lines_ = 0;          // in text_
  bool inserted_ = false;  // since the caret last followed the log
  bool unheard_ = false;   // chunks the box has not been told of
  QTimer timer_;
};

TMemoLines::TMemoLines(QPlainTextEdit* edit) : edit_(edit), batch_(std::make_unique<Batch>(edit)) {}

TMemoLines::~TMemoLines() = default;

void TMemoLines::Flush() const { batch_->Flush(); }

// An empty last block is the break after the last line, not a line of its own.
int TMemoLines::Count() const {
  Flush();
  const QTextDocument& doc = *edit_->document();
  const int blocks = doc.blockCount();
  return EndsWithBreak(doc) ? blocks - 1 : blocks;
}

std::string TMemoLines::operator[](int index) const {
  if (index < 0 || index >= Count()) return "";
  return BlockText(edit_->document()->findBlockByNumber(index));
}

void TMemoLines::Add(const std::string& line) { batch_->Add(line); }

void TMemoLines::Clear() {
  batch_->Drop();
  edit_->clear();
}

std::string TMemoLines::Text() const {
  std::string out;
  for (int i = 0, n = Count(); i < n; ++i) {
    out += (*this)[i];
    out += '\n';
  }
  return out;
}

void TMemoLines::SetText(const std::string& text) {
  batch_->Drop();
  edit_->setPlainText(AnsiToQString(text));
}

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
