// ShowMessage and the default exception box.
#include "platform/vcl/widgets/dialogs.h"

#include <QEventLoop>
#include <QMessageBox>
#include <cstdio>

#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/widgets/ansi.h"
#include "platform/vcl/widgets/application.h"
#include "platform/vcl/widgets/dialogs_impl.h"

namespace vcl {

namespace {

TMessageBoxHook& Hook() {
  static TMessageBoxHook hook;
  return hook;
}

// One line, so an operator's log reader sees each box as one record.
void WriteToStderr(const std::string& caption, const std::string& text) {
  std::string line = caption + ": " + text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void SetMessageBoxHook(TMessageBoxHook hook) { Hook() = std::move(hook); }

void ShowMessageBox(TMessageBoxKind kind, const std::string& text) {
  const std::string caption = ApplicationTitle();
  WriteToStderr(caption, text);
  if (Application->Terminated()) return;  // the program is ending: nobody would see it
  if (Hook()) {
    Hook()(kind, caption, text);
    return;
  }
  QMessageBox box(kind == TMessageBoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                  AnsiToQString(caption), AnsiToQString(text), QMessageBox::Ok);
  // A loop of our own rather than exec: exec ends when the box is hidden, and minimizing the
  // program hides it until the program is restored.
  box.setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
  box.show();
  loop.exec(QEventLoop::DialogExec);
}

void ShowMessage(const std::string& text) { ShowMessageBox(TMessageBoxKind::Information, text); }

}  // namespace vcl
