#pragma once
// The configuration tree as a Qt item model: six columns of texts, column 1
// editable where the tree allows it, and the heading click that sorts.
#include <QAbstractItemModel>
#include <memory>

#include "cfgstudio/ui/tree/config_tree.h"

namespace kelm::cfgstudio::ui {

// The editor a value cell wants, for the delegate (Qt::UserRole).
inline constexpr int kEditorRole = Qt::UserRole + 1;
// The list of a switch or symbolic value (Qt::UserRole + 2, QStringList).
inline constexpr int kChoicesRole = Qt::UserRole + 2;

class ConfigTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  ConfigTreeModel(model::ConfigFile& file, const description::ModuleCatalogue& catalogue,
                  ConfigTree::MessageSink messages, QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // A typed text or a chosen list entry for column 1; false (the cell keeps
  // its text) when the value is refused.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // A heading click: sorts by `column` and returns the direction.
  SortMark sortByColumn(int column);

  const ConfigTree& tree() const { return tree_; }
  // Whether any value was changed since the tree was built.
  bool edited() const { return edited_; }

 private:
  TreeNode* nodeAt(const QModelIndex& index) const;
  QModelIndex indexOf(const TreeNode* node, int column) const;

  ConfigTree tree_;
  bool edited_ = false;
};

}  // namespace kelm::cfgstudio::ui
