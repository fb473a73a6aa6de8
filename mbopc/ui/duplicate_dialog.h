#pragma once
// The dialog that makes numbered copies of a variable: start addresses
// (hexadecimal) and their steps, the start name and its step, the number of
// copies. "Создать" runs the checks and the copying through the editor;
// a failed check is shown through the prompt and the dialog stays open.
#include <QDialog>

#include "mbopc/ui/config_editor.h"
#include "platform/ui/prompt.h"

class QLineEdit;
class QSpinBox;

namespace kelm::mbopc {

class duplicate_dialog final : public QDialog {
  Q_OBJECT

 public:
  duplicate_dialog(config_editor& editor, const modbus_variable& source, ui::Prompt& prompt,
                   QWidget* parent = nullptr);

  duplicate_request request() const;
  // The copies made when the dialog was accepted.
  const std::vector<modbus_variable*>& made() const { return made_; }

  QLineEdit* read_start() const { return read_start_; }
  QLineEdit* write_start() const { return write_start_; }
  QLineEdit* start_name() const { return name_; }
  QSpinBox* name_step() const { return name_step_; }
  QSpinBox* copies() const { return copies_; }

 private:
  void create();

  config_editor& editor_;
  const modbus_variable& source_;
  ui::Prompt& prompt_;
  QLineEdit *read_start_, *write_start_, *name_;
  QSpinBox *read_step_, *write_step_, *name_step_, *copies_;
  std::vector<modbus_variable*> made_;
};

}  // namespace kelm::mbopc
