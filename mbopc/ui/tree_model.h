#pragma once
// The configuration tree as a Qt item model: items stand for the nodes
// themselves (no copy of the tree); labels are names, devices with their
// address, icons by kind. The window reports changes it made to the tree.
#include <QAbstractItemModel>
#include <QIcon>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/config_node.h"

namespace kelm::mbopc {

class tree_model final : public QAbstractItemModel {
  Q_OBJECT

 public:
  tree_model(config_node& root, const com_port_table& table, QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  config_node* node(const QModelIndex& index) const;
  QModelIndex index_of(const config_node* node) const;

  // Around every change of the tree's shape (nodes added, removed, moved,
  // or the whole tree replaced): views drop their items before any node
  // they point to is destroyed.
  void begin_change() { beginResetModel(); }
  void end_change() { endResetModel(); }
  // A node's label changed.
  void refresh(const config_node* node);

  static QString label(const config_node& node);

 private:
  config_node& root_;
  const com_port_table& table_;
  QIcon port_icon_, absent_port_icon_, device_icon_, variable_icon_, group_icon_;
};

}  // namespace kelm::mbopc
