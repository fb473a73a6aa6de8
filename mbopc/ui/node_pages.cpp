/*
 * Builds one settings page per node kind and writes it back into the node on apply. Each control's
 * edit signal is forwarded to the page's edited signal, and the window calls apply only after such
 * an edit. Every page reads its node in the constructor and writes its fields in apply; renames,
 * device addresses and COM changes go through the node, which may refuse them, and apply then
 * returns false. make_node_page picks the page from kind_of, and any other kind gets none.
 */
#include "mbopc/ui/node_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <array>

#include "mbopc/modbus/vocabulary.h"
#include "mbopc/model/data_type.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/ser_port.h"
#include "mbopc/ui/config_editor.h"

namespace kelm::mbopc {
namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// Four lowercase hex digits, zero padded: 26 gives 001a; values above ffff give more digits.
QString hex4(int value) {
  return QString("%1").arg(value, 4, 16, QChar('0')).toLower();
}

// A combo box whose items carry their stored values.
QComboBox* choices(std::initializer_list<std::pair<const char*, int>> items, int current) {
  auto* box = new QComboBox;
  for (const auto& [label, value] : items) box->addItem(QString::fromUtf8(label), value);
  const int at = box->findData(current);
  box->setCurrentIndex(at < 0 ? 0 : at);
  return box;
}

// Returns the value stored with the current item, not its position.
int chosen(const QComboBox& box) {
  return box.currentData().toInt();
}

// Every edit of a control is an edit of the page.
void watch(node_page* page, QLineEdit* e) {
  QObject::connect(e, &QLineEdit::textEdited, page, &node_page::edited);
}
// textEdited, activated and clicked fire only on user action, but valueChanged also fires when
// code calls setValue, so resetting a spin box from code also marks the page edited.
void watch(node_page* page, QSpinBox* s) {
  QObject::connect(s, &QSpinBox::valueChanged, page, &node_page::edited);
}
void watch(node_page* page, QComboBox* c) {
  QObject::connect(c, &QComboBox::activated, page, &node_page::edited);
}
void watch(node_page* page, QCheckBox* c) {
  QObject::connect(c, &QCheckBox::clicked, page, &node_page::edited);
}

// The rates a port may use, in the order the list shows them.
constexpr std::array kCandidateBauds{110,   300,   600,   1200,  2400,  4800,   9600,  14400,
                                     19200, 28800, 38400, 56000, 57600, 115200, 128000};

class port_page final : public node_page {
 public:
  port_page(ser_port& port, com_port_table& table) : port_(port), table_(table) {
    auto* form = new QFormLayout(this);
    com_ = new QComboBox;
    for (const com_choice& c : port_choices(table, port.com_number())) {
      com_->addItem(q(c.label), c.number);
    }
    // If the port's own number is missing from the list, the first entry is shown.
    com_->setCurrentIndex(std::max(0, com_->findData(port.com_number())));
    // A stored type 2 shows as the first entry.
    converter_ = choices({{"Автоматический", 0}, {"КЕЛМ UX5 (RTS)", 1}}, port.atype);
    period_ = make_spin(1, 100000, port.period);
    baud_ = new QComboBox;
    // Only rates that valid_baud accepts are listed; a stored rate outside the list shows the
    // first entry.
    for (int b : kCandidateBauds) {
      if (valid_baud(b)) baud_->addItem(QString::number(b), b);
    }
    baud_->setCurrentIndex(std::max(0, baud_->findData(port.baud)));
    databits_ = choices({{"7", 7}, {"8", 8}}, port.databits);
    parity_ = choices({{"Отсутствует", 0}, {"Нечетность", 1}, {"Четность", 2}}, port.parity);
    // Stop bits are stored as 0 for one bit and 2 for two.
    stopbits_ = choices({{"1", 0}, {"2", 2}}, port.stopbits);
    form->addRow("Порт", com_);
    form->addRow("Тип преобразователя", converter_);
    form->addRow("Период опроса (мс)", period_);
    form->addRow("Скорость обмена", baud_);
    form->addRow("Число бит данных", databits_);
    form->addRow("Контроль четности", parity_);
    form->addRow("Число стоповых бит", stopbits_);
    com_->setObjectName("com");
    period_->setObjectName("period");
    for (QComboBox* c : {com_, converter_, baud_, databits_, parity_, stopbits_}) watch(this, c);
    watch(this, period_);
  }

  // A period outside 11 to 99999 is stored as 1000: 5 becomes 1000, 500 stays 500. The rate is
  // read back from the item's text, and an unreadable or invalid rate becomes 9600. The COM number
  // is handled last and only when it changed, so a refusal by use_com returns false after every
  // other field was already written.
  bool apply() override {
    port_.atype = converter_->currentIndex() == 1 ? 1 : 0;
    const int period = period_->value();
    port_.period = period <= 10 || period > 99999 ? 1000 : period;
    bool read = false;
    const int baud = baud_->currentText().toInt(&read);
    port_.baud = read && valid_baud(baud) ? baud : 9600;
    port_.databits = chosen(*databits_);
    port_.parity = chosen(*parity_);
    port_.stopbits = stopbits_->currentIndex() == 1 ? 2 : 0;
    const int number = chosen(*com_);
    return number == port_.com_number() || port_.use_com(table_, number);
  }

 private:
  ser_port& port_;
  com_port_table& table_;
  QComboBox *com_, *converter_, *baud_, *databits_, *parity_, *stopbits_;
  QSpinBox* period_;
};

// Name and description, shared by the device, group and variable pages.
class named_page : public node_page {
 protected:
  // Both fields turn read-only when the node's protect_name bit is set.
  named_page(config_node& node, const char* name_label) : node_(node) {
    form_ = new QFormLayout(this);
    name_ = new QLineEdit(q(node.name()));
    description_ = new QLineEdit(q(node.description));
    const bool locked = (node.protection & protect_name) != 0;
    name_->setReadOnly(locked);
    description_->setReadOnly(locked);
    name_->setObjectName("name");
    form_->addRow(name_label, name_);
    form_->addRow("Описание", description_);
    watch(this, name_);
    watch(this, description_);
  }

  // A new name only when the parent takes it; the old one stays otherwise.
  bool apply_name() {
    node_.description = description_->text().toStdString();
    const std::string name = name_->text().trimmed().toStdString();
    if (name == node_.name()) return true;
    if (node_.set_name(name)) return true;
    name_->setText(q(node_.name()));
    return false;
  }

  config_node& node_;
  QFormLayout* form_;
  QLineEdit* name_;
  QLineEdit* description_;
};

class device_page final : public named_page {
 public:
  explicit device_page(modbus_device& device) : named_page(device, "Имя прибора"), device_(device) {
    protocol_ = choices({{"MODBUS-RTU", proto_rtu}, {"MODBUS-ASCII", proto_ascii}}, device.proto);
    // Device address 0 to 255, delay 0 to 1000 ms, retries 0 to 20.
    address_ = make_spin(0, 255, device.address);
    delay_ = make_spin(0, 1000, device.delay);
    retries_ = make_spin(0, 20, device.retries);
    form_->addRow("Протокол", protocol_);
    form_->addRow("Адрес прибора", address_);
    form_->addRow("Задержка при опросе (мс)", delay_);
    form_->addRow("Перезапросы при ошибке", retries_);
    address_->setObjectName("address");
    watch(this, protocol_);
    for (QSpinBox* s : {address_, delay_, retries_}) watch(this, s);
  }

  // A changed address goes through place_on_port; if it is refused, the spin box returns to the
  // stored address and apply returns false, yet protocol, delay and retries are still written.
  bool apply() override {
    bool accepted = apply_name();
    device_.proto = chosen(*protocol_);
    const int address = address_->value();
    if (address != device_.address && !device_.place_on_port(address)) {
      address_->setValue(device_.address);
      accepted = false;
    }
    device_.delay = delay_->value();
    device_.retries = retries_->value();
    return accepted;
  }

 private:
  modbus_device& device_;
  QComboBox* protocol_;
  QSpinBox *address_, *delay_, *retries_;
};

class group_page final : public named_page {
 public:
  explicit group_page(config_node& group) : named_page(group, "Имя группы") {}
  bool apply() override { return apply_name(); }
};

// Read functions 1 to 4 and 23 show a read address row; the read list below offers only 1 to 4.
bool shows_read_address(int function) {
  return (function >= 1 && function <= 4) || function == 23;
}
// Write functions 5, 6, 15 and 16 show a write address row; the write list below offers 5, 6 and
// 16.
bool shows_write_address(int function) {
  return function == 5 || function == 6 || function == 15 || function == 16;
}

QString function_label(int code) {
  return QString("%1 - %2").arg(code).arg(q(std::string(function_name(code))));
}

class variable_page final : public named_page {
 public:
  explicit variable_page(modbus_variable& variable)
      : named_page(variable, "Имя переменной"), variable_(variable) {
    type_ = new QComboBox;
    // One entry per data type code from type_char through type_string, each labelled from
    // find_data_type, which must know every code in that range.
    for (int code = type_char; code <= type_string; ++code) {
      type_->addItem(QString::fromUtf8(find_data_type(code)->label), code);
    }
    type_->setCurrentIndex(std::max(0, type_->findData(variable.dtype)));
    signed_ = new QCheckBox("Со знаком");
    signed_->setChecked(variable.sgn != 0);
    intel_ = new QCheckBox("Порядок следования байт Intel");
    // Only order 0 checks the box; apply writes 0 when checked and 1 otherwise.
    intel_->setChecked(variable.order == 0);
    read_ = new QComboBox;
    // The first item of each function list stores -1, and apply writes that -1 back when it is
    // chosen.
    read_->addItem("Отсутствует", -1);
    for (int f : {1, 2, 3, 4}) read_->addItem(function_label(f), f);
    write_ = new QComboBox;
    write_->addItem("Отсутствует", -1);
    for (int f : {5, 6, 16}) write_->addItem(function_label(f), f);
    // A stored function that is not in the list shows the first item.
    read_->setCurrentIndex(std::max(0, read_->findData(variable.read_func)));
    write_->setCurrentIndex(std::max(0, write_->findData(variable.write_func)));
    // A device at the broadcast address never answers a read.
    const modbus_device* device = variable.device();
    if (device && device->address == no_reply_address) {
      // The read choice is forced to the first item and locked, so apply writes -1 into read_func.
      read_->setCurrentIndex(0);
      read_->setEnabled(false);
    }
    read_address_ = new QLineEdit(hex4(variable.read_offset));
    write_address_ = new QLineEdit(hex4(variable.write_offset));
    filter_hex_input(*read_address_);
    filter_hex_input(*write_address_);
    // String length 0 to 254.
    length_ = make_spin(0, 254, variable.datalength);
    type_->setObjectName("type");
    read_->setObjectName("read_function");
    write_->setObjectName("write_function");
    read_address_->setObjectName("read_address");
    write_address_->setObjectName("write_address");

    form_->addRow("Тип переменной", type_);
    form_->addRow(signed_);
    form_->addRow(intel_);
    form_->addRow("Длина строки", length_);
    form_->addRow("Функция чтения", read_);
    form_->addRow("Адрес (16-ричный)", read_address_);
    form_->addRow("Функция записи", write_);
    form_->addRow("Адрес (16-ричный)", write_address_);
    for (QComboBox* c : {type_, read_, write_}) watch(this, c);
    for (QCheckBox* c : {signed_, intel_}) watch(this, c);
    for (QLineEdit* e : {read_address_, write_address_}) watch(this, e);
    watch(this, length_);
    // Type and read changes re-show the rows on every index change, including ones made by code.
    connect(type_, &QComboBox::currentIndexChanged, this, [this] { show_fields(); });
    connect(read_, &QComboBox::currentIndexChanged, this, [this] { show_fields(); });
    // Choosing a write function by hand, even the same one again, resets the write address to
    // 0000.
    connect(write_, &QComboBox::activated, this, [this] {
      write_address_->setText(hex4(0));
      show_fields();
    });
    show_fields();
  }

  // Every field is written whatever the rename result; hidden fields are written too, so a string
  // variable keeps its sign and order values and a hidden address keeps whatever its field holds.
  bool apply() override {
    const bool accepted = apply_name();
    variable_.read_func = chosen(*read_);
    variable_.write_func = chosen(*write_);
    variable_.dtype = chosen(*type_);
    variable_.order = intel_->isChecked() ? 0 : 1;
    variable_.read_offset = hex_value(*read_address_);
    variable_.write_offset = hex_value(*write_address_);
    variable_.sgn = signed_->isChecked() ? 1 : 0;
    variable_.datalength = length_->value();
    return accepted;
  }

 private:
  // Sign and byte order rows show only for non-string types and the length row only for strings;
  // each address row follows its chosen function code.
  void show_fields() {
    const bool is_string = chosen(*type_) == type_string;
    form_->setRowVisible(signed_, !is_string);
    form_->setRowVisible(intel_, !is_string);
    form_->setRowVisible(length_, is_string);
    form_->setRowVisible(read_address_, shows_read_address(chosen(*read_)));
    form_->setRowVisible(write_address_, shows_write_address(chosen(*write_)));
  }

  modbus_variable& variable_;
  QComboBox *type_, *read_, *write_;
  QCheckBox *signed_, *intel_;
  QLineEdit *read_address_, *write_address_;
  QSpinBox* length_;
};

}  // namespace

// Text that does not parse as base 16, including an empty field, gives 0; "1a" gives 26.
int hex_value(const QLineEdit& edit) {
  bool ok = false;
  const int v = edit.text().toInt(&ok, 16);
  return ok ? v : 0;
}

QSpinBox* make_spin(int low, int high, int value) {
  auto* box = new QSpinBox;
  box->setRange(low, high);
  box->setValue(value);
  return box;
}

// Limits the field to four characters and strips non-hex characters after each user edit, moving
// the cursor back by the number removed: typing g after "12" leaves "12" with the cursor at 2.
// setText does not emit textEdited, so the handler does not run again on its own change.
void filter_hex_input(QLineEdit& edit) {
  edit.setMaxLength(4);
  QObject::connect(&edit, &QLineEdit::textEdited, &edit, [&edit](const QString& text) {
    const QString digits = QString::fromStdString(hex_digits_only(text.toStdString()));
    if (digits == text) return;
    const int removed = static_cast<int>(text.size() - digits.size());
    const int cursor = edit.cursorPosition();
    edit.setText(digits);
    edit.setCursorPosition(std::max(0, cursor - removed));
  });
}

// The static casts rely on kind_of matching the node's real type.
std::unique_ptr<node_page> make_node_page(config_node& node, com_port_table& table) {
  switch (kind_of(&node)) {
    case node_kind::port:
      return std::make_unique<port_page>(static_cast<ser_port&>(node), table);
    case node_kind::device:
      return std::make_unique<device_page>(static_cast<modbus_device&>(node));
    case node_kind::group:
      return std::make_unique<group_page>(node);
    case node_kind::variable:
      return std::make_unique<variable_page>(static_cast<modbus_variable&>(node));
    default:
      return nullptr;
  }
}

}  // namespace kelm::mbopc
