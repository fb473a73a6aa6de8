/*
 * Collects the duplicate request from its controls and hands it to the editor when the create
 * button is pressed. The dialog is accepted only when the editor reports no error; what the editor
 * made is kept in made_ for the caller.
 */
#include "mbopc/ui/duplicate_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "mbopc/ui/node_pages.h"
#include "mbopc/ui/window_texts.h"

namespace kelm::mbopc {
namespace {

// An address field starts at 0 and accepts at most four hex digits through filter_hex_input.
QLineEdit* hex_edit() {
  auto* edit = new QLineEdit("0");
  filter_hex_input(*edit);
  return edit;
}

}  // namespace

duplicate_dialog::duplicate_dialog(config_editor& editor, const modbus_variable& source,
                                   ui::Prompt& prompt, QWidget* parent)
    : QDialog(parent), editor_(editor), source_(source), prompt_(prompt) {
  using namespace ui_text;
  setWindowTitle(kDuplicateTitle);
  read_start_ = hex_edit();
  write_start_ = hex_edit();
  read_step_ = make_spin(1, 32767, 1);
  write_step_ = make_spin(1, 32767, 1);
  name_ = new QLineEdit("var1");
  name_step_ = make_spin(1, 1000, 1);
  copies_ = make_spin(1, 1000, 1);
  auto* form = new QFormLayout;
  form->addRow(kDuplicateReadStart, read_start_);
  form->addRow(kDuplicateReadStep, read_step_);
  form->addRow(kDuplicateWriteStart, write_start_);
  form->addRow(kDuplicateWriteStep, write_step_);
  form->addRow(kDuplicateName, name_);
  form->addRow(kDuplicateNameStep, name_step_);
  form->addRow(kDuplicateCount, copies_);
  auto* create = new QPushButton(kDuplicateCreate);
  auto* cancel = new QPushButton(kDuplicateCancel);
  create->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(create);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  connect(create, &QPushButton::clicked, this, &duplicate_dialog::create);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Addresses that do not parse as hex become 0 through hex_value; the spin boxes keep the address
// steps within 1 to 32767 and the name step and count within 1 to 1000.
duplicate_request duplicate_dialog::request() const {
  duplicate_request r;
  r.read_start = hex_value(*read_start_);
  r.read_step = read_step_->value();
  r.write_start = hex_value(*write_start_);
  r.write_step = write_step_->value();
  r.start_name = name_->text().toStdString();
  r.name_step = name_step_->value();
  r.copies = copies_->value();
  return r;
}

// made_ is overwritten on every attempt; a non-empty error keeps the dialog open so the user can
// correct the values and press create again.
void duplicate_dialog::create() {
  std::string error;
  made_ = editor_.duplicate(source_, request(), error);
  if (!error.empty()) {
    prompt_.error(error);
    return;
  }
  accept();
}

}  // namespace kelm::mbopc
