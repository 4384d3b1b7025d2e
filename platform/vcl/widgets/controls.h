// Controls of the class library over Qt widgets. Each control wraps a widget of its form's
// layout; the form owns the widgets, the control only refers to them. Texts are 8-bit strings
// in the Windows ANSI code page (1252). Every event runs on the main thread; an exception that
// leaves a handler goes to vcl::HandleException.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/core/classes.h"

class QWidget;
class QObject;
class QFrame;
class QLabel;
class QLineEdit;
class QCheckBox;
class QPlainTextEdit;
class QToolButton;
class QIcon;

namespace vcl {

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TControl : public TObject {
 public:
  explicit TControl(QWidget* widget);
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // The widget, or null once its form has destroyed it.
  QWidget* Widget() const;

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int left, int top, int width, int height);
  bool Enabled() const;
  void SetEnabled(bool on);
  bool Visible() const;
  void SetVisible(bool on);
  // The tooltip.
  std::string Hint() const;
  void SetHint(const std::string& hint);

 protected:
  // Receiver of the widget's signals; the connections end with the control.
  QObject* Context() const;
  // Runs an event handler the way the class library does: exceptions to HandleException.
  static void Fire(const std::function<void()>& call);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// With AutoSize the label keeps its left and top and takes the size of its text in its font.
class TLabel : public TControl {
 public:
  explicit TLabel(QLabel* label, bool autoSize = true);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  bool AutoSize() const { return autoSize_; }

 private:
  void FitText();
  bool autoSize_;
};

// A lowered box used as a separator line.
class TBevel : public TControl {
 public:
  explicit TBevel(QFrame* frame);
};

// A label that opens its address in the default web browser when clicked.
class TLinkLabel : public TControl {
 public:
  TLinkLabel(QLabel* label, const std::string& caption, const std::string& url);
  std::string Caption() const { return caption_; }
  std::string Url() const { return url_; }
  // What a click does: opens Url with QDesktopServices.
  void Click();

 private:
  std::string caption_;
  std::string url_;
};

// A one-line edit box without length limit.
class TEdit : public TControl {
 public:
  explicit TEdit(QLineEdit* edit);
  std::string Text() const;
  // Runs OnChange only when the text differs from the current one.
  void SetText(const std::string& text);
  // Every change of the text: typing, paste, cut, and SetText.
  TNotifyEvent OnChange;
};

class TCheckBox : public TControl {
 public:
  explicit TCheckBox(QCheckBox* box);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  bool Checked() const;
  // A new state runs OnClick when a handler is attached.
  void SetChecked(bool on);
  // A click or the space bar, and SetChecked with a new state.
  TNotifyEvent OnClick;
};

// The lines of a memo. Lines are joined by line breaks, the last one ends in a break too, so
// a memo that shows one empty line holds Count() 1. A CR inside a line stays in that line.
//
// Add is cheap: lines added one after another reach the text box together, in one insertion,
// when the main loop next gets to it, or sooner when the lines are read, the text is replaced
// or the operator acts on the box. Only the drawing lags; every reading sees every line.
class TMemoLines {
 public:
  explicit TMemoLines(QPlainTextEdit* edit);
  ~TMemoLines();
  TMemoLines(const TMemoLines&) = delete;
  TMemoLines& operator=(const TMemoLines&) = delete;
  int Count() const;
  std::string operator[](int index) const;  // empty outside 0..Count()-1
  // Appends one line at the end without touching the lines before it. An appended line
  // cannot be undone and ends the operator's undo history, as in the edit control.
  void Add(const std::string& line);
  void Clear();
  std::string Text() const;  // every line followed by "\n"
  void SetText(const std::string& text);
  // Puts the lines that Add holds into the text box now.
  void Flush() const;

 private:
  class Batch;
  QPlainTextEdit* edit_;
  std::unique_ptr<Batch> batch_;
};

class TMemo : public TControl {
 public:
  explicit TMemo(QPlainTextEdit* edit);
  TMemoLines& Lines() { return lines_; }
  const TMemoLines& Lines() const { return lines_; }

 private:
  TMemoLines lines_;
};

class TStatusPanel {
 public:
  explicit TStatusPanel(QLabel* label) : label_(label) {}
  std::string Text() const;
  void SetText(const std::string& text);
  int Width() const;

 private:
  QLabel* label_;
};

class TStatusPanels {
 public:
  int Count() const { return static_cast<int>(panels_.size()); }
  // Raises vcl::Exception "List index out of bounds (%d)" outside 0..Count()-1.
  TStatusPanel& Items(int index);
  TStatusPanel& operator[](int index) { return Items(index); }
  void Add(QLabel* label) { panels_.emplace_back(label); }

 private:
  std::vector<TStatusPanel> panels_;
};

// A status bar whose panels are the labels of its frame, left to right.
class TStatusBar : public TControl {
 public:
  TStatusBar(QFrame* bar, const std::vector<QLabel*>& panels);
  TStatusPanels& Panels() { return panels_; }

 private:
  TStatusPanels panels_;
};

// Pictures of one size, by index.
class TImageList : public TObject {
 public:
  TImageList(int width, int height);
  ~TImageList() override;
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const;
  // Adds the picture at a resource or file path; raises EInvalidGraphic when it cannot be read
  // or has another size.
  void Add(const std::string& path);
  // The picture at an index; a null icon outside 0..Count()-1.
  QIcon Icon(int index) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int width_;
  int height_;
};

class TToolButton;

// A tool bar: a frame of tool buttons that take their pictures from Images.
class TToolBar : public TControl {
 public:
  explicit TToolBar(QFrame* bar);
  TImageList* Images() const { return images_; }
  void SetImages(TImageList* images);

 private:
  friend class TToolButton;
  TImageList* images_ = nullptr;
  std::vector<TToolButton*> buttons_;
};

enum class TToolButtonStyle { tbsButton, tbsSeparator };

// A tool button that shows its picture only; a separator is an empty gap. Buttons never take
// the keyboard focus.
class TToolButton : public TControl {
 public:
  TToolButton(QToolButton* button, TToolBar& bar);  // a button
  TToolButton(QWidget* gap, TToolBar& bar);         // a separator
  ~TToolButton() override;
  TToolButtonStyle Style() const { return style_; }
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int index);  // -1: no picture
  // What a click does: runs OnClick when the button is enabled.
  void Click();
  TNotifyEvent OnClick;

 private:
  friend class TToolBar;
  void ShowImage();
  TToolBar* bar_;
  TToolButtonStyle style_;
  int imageIndex_ = -1;
};

}  // namespace vcl
