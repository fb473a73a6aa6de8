/*
 * Builds the engineer-mode password dialog, a hidden-echo line field above OK and Cancel.
 * ask_engineer_password runs it modally and returns the field's text only when the dialog was
 * accepted, and nullopt for Cancel or a close.
 */
#include "mbopc/ui/password_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "mbopc/app/engineer_mode.h"

namespace kelm::mbopc {

password_dialog::password_dialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(kPasswordDialogTitle));
  field_ = new QLineEdit;
  field_->setEchoMode(QLineEdit::Password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(field_);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Widens the dialog to the title's pixel width plus 80, so that a short field does not leave the
  // title bar cut off.
  setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 80);
}

std::string password_dialog::password() const {
  return field_->text().toStdString();
}

std::optional<std::string> ask_engineer_password(QWidget* parent) {
  password_dialog dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.password();
}

}  // namespace kelm::mbopc
