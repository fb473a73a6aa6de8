#pragma once
// Asks for the engineer-mode password: one hidden field, OK and Cancel.
// The typed text is handed to the caller only and never shown or logged.
#include <QDialog>
#include <optional>
#include <string>

class QLineEdit;

namespace kelm::mbopc {

class password_dialog final : public QDialog {
  Q_OBJECT

 public:
  explicit password_dialog(QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  std::string password() const;

 private:
  QLineEdit* field_;
};

// Runs the dialog; the typed text on OK, nothing on Cancel.
std::optional<std::string> ask_engineer_password(QWidget* parent = nullptr);

}  // namespace kelm::mbopc
