// The manager's own selection dialog: the enumerated sources in a list, with OK and Cancel.
// Object names (for tests and accessibility): the dialog "TwainSelectSourceDialog", the list
// "TwainSourceList", the buttons "TwainSelectOk" and "TwainSelectCancel".
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "platform/twain/dsm/manager.h"

namespace twaindsm {

int RunSelectDialog(const std::vector<std::string>& names, int preselected) {
  // A modal dialog needs the application's widgets, on the thread that made them.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || QThread::currentThread() != app->thread()) return -2;

  QDialog dialog(QApplication::activeWindow());
  dialog.setObjectName("TwainSelectSourceDialog");
  dialog.setWindowTitle("Select Source");
  dialog.setModal(true);
  auto* list = new QListWidget(&dialog);
  list->setObjectName("TwainSourceList");
  for (const std::string& n : names)
    list->addItem(QString::fromLocal8Bit(n.data(), static_cast<int>(n.size())));
  auto* ok = new QPushButton("Select", &dialog);
  ok->setObjectName("TwainSelectOk");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", &dialog);
  cancel->setObjectName("TwainSelectCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(list);
  layout->addLayout(buttons);

  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  QObject::connect(list, &QListWidget::currentRowChanged, ok,
                   [ok](int row) { ok->setEnabled(row >= 0); });
  list->setCurrentRow(preselected >= 0 && preselected < list->count() ? preselected : 0);
  ok->setEnabled(list->currentRow() >= 0);

  // Its own loop rather than exec: exec ends when the dialog is hidden, and the program hides
  // its modal windows while it sits minimized in the notification area.
  dialog.setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  dialog.show();
  loop.exec(QEventLoop::DialogExec);
  if (dialog.result() != QDialog::Accepted) return -1;
  return list->currentRow() < 0 ? -1 : list->currentRow();
}

}  // namespace twaindsm
