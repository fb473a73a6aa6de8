#pragma once
// The settings page of each node kind. A page is filled from its node when
// made, tells the window of every edit, and applies its values to the node
// when asked: values out of their ranges are replaced or ignored, never
// reported; apply gives false when a value was refused (a name or an
// address that is taken).
#include <QWidget>
#include <memory>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/config_node.h"

class QLineEdit;
class QSpinBox;

namespace kelm::mbopc {

class node_page : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  virtual bool apply() = 0;

 signals:
  void edited();
};

// The page for `node`, or nullptr for the root.
std::unique_ptr<node_page> make_node_page(config_node& node, com_port_table& table);

// Keeps only hexadecimal digits (at most four) in `edit` while typing.
void filter_hex_input(QLineEdit& edit);
// The field's hexadecimal number; 0 when it is empty.
int hex_value(const QLineEdit& edit);
QSpinBox* make_spin(int low, int high, int value);

}  // namespace kelm::mbopc
