/*
 * Builds the start dialog's controls, fills them from the remembered settings, and runs the
 * controller read when Connect is pressed. connectClicked drives the path: settingsFromControls
 * checks the chosen fields into settings_, opener() builds a LinkOpener from them, and the read
 * runs inside an ExchangeDialog. The settings are stored and the dialog accepted only after a
 * successful read. kindChanged keeps enabled only the controls of the chosen connection kind.
 * settings_ and read_ carry the outcome to the caller.
 */
#include "cfgstudio/ui/start/start_dialog.h"

#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "cfgstudio/ui/frame/exchange_dialog.h"
#include "cfgstudio/ui/frame/frame_texts.h"
#include "cfgstudio/ui/qt_text.h"

namespace kelm::cfgstudio::ui {
StartDialog::StartDialog(kelm::ui::Prompt& prompt, StartContext context, QWidget* parent)
    : QDialog(parent), prompt_(prompt), context_(std::move(context)) {
  setWindowTitle(qtText(texts::kStartCaption));
  tcp_ = new QRadioButton(qtText(texts::kTcp), this);
  serial_ = new QRadioButton(qtText(texts::kSerial), this);
  QFont bold = tcp_->font();
  bold.setBold(true);
  // The two radio labels are bold and 1.2 times the default point size.
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  tcp_->setFont(bold);
  serial_->setFont(bold);

  auto* addressRow = new QHBoxLayout;
  addressRow->setSpacing(2);
  for (std::size_t i = 0; i < address_.size(); ++i) {
    auto* field = new QLineEdit(this);
    // Each field takes 0 to 255 and at most three characters, and is sized for four zeros plus a
    // margin. The object names address0 to address3 let the fields be found by name.
    field->setValidator(new QIntValidator(0, 255, field));
    field->setMaxLength(3);
    field->setAlignment(Qt::AlignCenter);
    field->setFixedWidth(field->fontMetrics().horizontalAdvance("0000") + 12);
    field->setObjectName(QString("address%1").arg(i));
    address_[i] = field;
    addressRow->addWidget(field);
    if (i + 1 < address_.size()) addressRow->addWidget(new QLabel(".", this));
  }
  addressRow->addStretch();
  ports_ = new QComboBox(this);
  for (const std::string& port : listedSerialPorts()) ports_->addItem(QString::fromStdString(port));
  // The first listed port is preselected. A remembered port name below replaces it when that name
  // is still in the list.
  if (ports_->count() > 0) ports_->setCurrentIndex(0);

  connect_ = new QPushButton(qtText(texts::kConnect), this);
  exit_ = new QPushButton(qtText(texts::kExit), this);
  help_ = new QPushButton(qtText(texts::kHelp), this);
  connect_->setDefault(true);

  auto* picture = new QLabel(this);
  picture->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(64, 64));
  picture->setAlignment(Qt::AlignTop);

  auto* choices = new QGridLayout;
  choices->addWidget(tcp_, 0, 0);
  choices->addLayout(addressRow, 1, 0);
  choices->addWidget(serial_, 2, 0);
  choices->addWidget(ports_, 3, 0);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(connect_);
  buttons->addWidget(exit_);
  buttons->addWidget(help_);
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(picture);
  layout->addLayout(choices, 1);
  layout->addSpacing(12);
  layout->addLayout(buttons);

  // Tab moves through the choices from top to bottom, then through the buttons.
  setTabOrder(tcp_, address_[0]);
  for (std::size_t i = 0; i + 1 < address_.size(); ++i) setTabOrder(address_[i], address_[i + 1]);
  setTabOrder(address_[3], serial_);
  setTabOrder(serial_, ports_);
  setTabOrder(ports_, connect_);
  setTabOrder(connect_, exit_);
  setTabOrder(exit_, help_);

  // The remembered choice, when there is one.
  bool serialChosen = false;
  // A remembered port that is no longer listed leaves the first port selected. The remembered
  // address is filled in whatever kind was stored.
  if (const auto stored = loadConnectionSettings()) {
    const int at = ports_->findText(QString::fromStdString(stored->portName));
    if (at >= 0) ports_->setCurrentIndex(at);
    const auto fields = fieldsFromAddress(stored->ip);
    for (std::size_t i = 0; i < address_.size(); ++i) {
      address_[i]->setText(QString::fromStdString(fields[i]));
    }
    serialChosen = stored->kind == servicelink::LinkKind::Serial;
  }
  (serialChosen ? serial_ : tcp_)->setChecked(true);
  // Called directly because the toggled signal is connected only afterwards, so checking a radio
  // button above does not reach kindChanged.
  kindChanged();

  // Only tcp_ is connected. The two radio buttons share a parent and are auto-exclusive, so
  // choosing serial toggles tcp_ off and still calls kindChanged.
  connect(tcp_, &QRadioButton::toggled, this, &StartDialog::kindChanged);
  connect(connect_, &QPushButton::clicked, this, &StartDialog::connectClicked);
  connect(exit_, &QPushButton::clicked, this, &StartDialog::reject);
  connect(help_, &QPushButton::clicked, this, [this] {
    if (context_.help) context_.help(kStartHelpPage);
  });
}

void StartDialog::keyPressEvent(QKeyEvent* event) {
  // F1 opens the same help page as the Help button and is not passed on. Other keys go to QDialog.
  if (event->key() == Qt::Key_F1) {
    if (context_.help) context_.help(kStartHelpPage);
    return;
  }
  QDialog::keyPressEvent(event);
}

void StartDialog::kindChanged() {
  const bool tcp = tcp_->isChecked();
  for (QLineEdit* field : address_) field->setEnabled(tcp);
  ports_->setEnabled(!tcp);
}

bool StartDialog::settingsFromControls() {
  if (tcp_->isChecked()) {
    std::array<std::string, 4> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = address_[i]->text().toStdString();
    const std::optional<std::uint32_t> ip = addressFromFields(fields);
    // On a bad address the error is shown and focus goes to the first empty field. When no field
    // is empty, focus goes to the first field.
    if (!ip) {
      prompt_.error(std::string(texts::kEnterAddress));
      QLineEdit* first = address_[0];
      for (QLineEdit* field : address_) {
        if (field->text().isEmpty()) {
          first = field;
          break;
        }
      }
      first->setFocus();
      return false;
    }
    settings_.kind = servicelink::LinkKind::Tcp;
    settings_.ip = *ip;
    return true;
  }
  const std::string name = ports_->currentText().toStdString();
  // Serial needs a port name with a positive number. An empty port list gives "", which fails
  // here.
  if (!portNumberFromName(name)) {
    prompt_.error(std::string(texts::kChoosePort));
    ports_->setFocus();
    return false;
  }
  settings_.kind = servicelink::LinkKind::Serial;
  settings_.portName = name;
  // The address is remembered whichever kind is chosen.
  std::array<std::string, 4> fields;
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = address_[i]->text().toStdString();
  // With serial chosen, an address that does not parse is remembered as 0.
  settings_.ip = addressFromFields(fields).value_or(0);
  return true;
}

LinkOpener StartDialog::opener() const {
  return makeLinkOpener(settings_, context_.tcpPort);
}

void StartDialog::connectClicked() {
  if (!settingsFromControls()) return;
  // settingsFromControls leaves portName untouched for TCP, so the listed port is taken here to be
  // remembered along with the address.
  if (settings_.kind == servicelink::LinkKind::Tcp)
    settings_.portName = ports_->currentText().toStdString();
  const LinkOpener open = opener();
  targets::ControllerRead read;
  ExchangeDialog progress(qtText(texts::kReadCaption), this);
  // The read runs inside the progress window, which hands it the abort event, and a link is opened
  // for this read only. A read that did not finish or was aborted returns quietly and leaves the
  // dialog open.
  const bool finished = progress.run([&](const sysobj::Event& abort) {
    ControllerLink link = open();
    read = targets::readController(*link.access, link.kind, context_.workingFolder,
                                   context_.filesFolder, &abort);
  });
  if (!finished || read.aborted) return;
  // Messages from the read are shown even when it succeeded. A failed read stays in the dialog for
  // another try.
  for (const std::string& message : read.messages) prompt_.error(message);
  if (!read.ok) return;
  read_ = std::move(read);
  // The result of storing is ignored, so a missing or read-only key does not stop the dialog from
  // being accepted.
  storeConnectionSettings(settings_);
  accept();
}

}  // namespace kelm::cfgstudio::ui
