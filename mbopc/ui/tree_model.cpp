/*
 * Presents the config_node tree to Qt views without copying it. Each index carries a pointer to
 * its node in internalPointer, and an invalid index stands for the root, which never appears as an
 * item itself. A row is the node's position in its parent's children, found by a linear search
 * when walking upward, and there is a single column. Shape changes must be bracketed by
 * begin_change/end_change, because views hold raw node pointers inside their indexes.
 */
#include "mbopc/ui/tree_model.h"

#include <QApplication>
#include <QStyle>
#include <algorithm>

#include "mbopc/ui/config_editor.h"

namespace kelm::mbopc {
namespace {

// Finds the row by comparing each owned child pointer with the node's address, so it costs time
// linear in the number of siblings. A parentless node counts as row 0.
int row_in_parent(const config_node& node) {
  const config_node* parent = node.parent();
  if (!parent) return 0;
  const auto& siblings = parent->children();
  const auto at = std::find_if(siblings.begin(), siblings.end(),
                               [&](const auto& c) { return c.get() == &node; });
  return static_cast<int>(at - siblings.begin());
}

}  // namespace

tree_model::tree_model(config_node& root, const com_port_table& table, QObject* parent)
    : QAbstractItemModel(parent), root_(root), table_(table) {
  // The icons are taken from the application style once, at construction, so a QApplication must
  // already exist when the model is built.
  QStyle* style = QApplication::style();
  port_icon_ = style->standardIcon(QStyle::SP_DriveNetIcon);
  absent_port_icon_ = style->standardIcon(QStyle::SP_MessageBoxWarning);
  device_icon_ = style->standardIcon(QStyle::SP_ComputerIcon);
  variable_icon_ = style->standardIcon(QStyle::SP_FileIcon);
  group_icon_ = style->standardIcon(QStyle::SP_DirIcon);
}

config_node* tree_model::node(const QModelIndex& index) const {
  // An invalid index maps to the root, so index() and rowCount() called with the default parent
  // address the root's children.
  return index.isValid() ? static_cast<config_node*>(index.internalPointer()) : &root_;
}

QModelIndex tree_model::index_of(const config_node* node) const {
  // The root and parentless nodes get an invalid index, which mirrors node(). As a result,
  // parent() of a top-level item is invalid, as Qt expects.
  if (!node || node == &root_ || !node->parent()) return {};
  return createIndex(row_in_parent(*node), 0, const_cast<config_node*>(node));
}

QModelIndex tree_model::index(int row, int column, const QModelIndex& parent) const {
  const config_node* owner = node(parent);
  // Any column other than 0, and any row outside the children, gives an invalid index. For
  // example, row 3 under a parent with three children is invalid.
  if (column != 0 || row < 0 || row >= static_cast<int>(owner->children().size())) return {};
  return createIndex(row, 0, owner->children()[static_cast<std::size_t>(row)].get());
}

QModelIndex tree_model::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return index_of(node(child)->parent());
}

int tree_model::rowCount(const QModelIndex& parent) const {
  // Following the Qt convention, only column-0 items have children.
  if (parent.column() > 0) return 0;
  return static_cast<int>(node(parent)->children().size());
}

int tree_model::columnCount(const QModelIndex&) const {
  return 1;
}

QString tree_model::label(const config_node& node) {
  // A device shows its display_name rather than its plain name. The screenshot tool expects
  // "meter(addr=0)" for a device named meter.
  if (const auto* device = dynamic_cast<const modbus_device*>(&node)) {
    return QString::fromStdString(device->display_name());
  }
  return QString::fromStdString(node.name());
}

QVariant tree_model::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const config_node* n = node(index);
  if (role == Qt::DisplayRole) return label(*n);
  if (role != Qt::DecorationRole) return {};
  // The DecorationRole picks an icon by node kind, and every role other than display and
  // decoration gets an empty QVariant.
  switch (kind_of(n)) {
    case node_kind::port: {
      // The static_cast relies on kind_of reporting a port only for ser_port nodes. A COM number
      // missing from the table gets the warning icon: with the table {1, 2}, COM7 does.
      const int number = static_cast<const ser_port*>(n)->com_number();
      return com_present(table_, number) ? port_icon_ : absent_port_icon_;
    }
    case node_kind::device:
      return device_icon_;
    case node_kind::group:
      return group_icon_;
    case node_kind::variable:
      return variable_icon_;
    default:
      return {};
  }
}

void tree_model::refresh(const config_node* node) {
  const QModelIndex at = index_of(node);
  // Only the node's own cell is reported changed, which suits label edits but not added or removed
  // nodes. Passing the root does nothing, because the root has no index.
  if (at.isValid()) emit dataChanged(at, at);
}

}  // namespace kelm::mbopc
