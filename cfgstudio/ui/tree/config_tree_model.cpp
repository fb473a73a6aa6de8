/*
 * Presents a ConfigTree it owns as a Qt item model. Each index carries its TreeNode pointer in
 * internalPointer, so finding an index's parent or child just follows node links. The top level
 * holds exactly one row, the root, when one was built. data serves the six column texts plus
 * custom roles for the editor kind and the choice list. setData sends value-column edits to the
 * tree's commit methods. sortByColumn wraps the tree's sort in Qt layout signals and remaps
 * persistent indexes.
 */
#include "cfgstudio/ui/tree/config_tree_model.h"

#include <QStringList>

#include "cfgstudio/ui/qt_text.h"

namespace kelm::cfgstudio::ui {

ConfigTreeModel::ConfigTreeModel(model::ConfigFile& file,
                                 const description::ModuleCatalogue& catalogue,
                                 ConfigTree::MessageSink messages, QObject* parent)
    : QAbstractItemModel(parent), tree_(file, catalogue, std::move(messages)) {}

TreeNode* ConfigTreeModel::nodeAt(const QModelIndex& index) const {
  // An invalid index stands for the top level, which has no node.
  return index.isValid() ? static_cast<TreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex ConfigTreeModel::indexOf(const TreeNode* node, int column) const {
  if (node == nullptr) return {};
  // The row is recomputed from the node's position among its parent's children.
  return createIndex(node->row(), column, const_cast<TreeNode*>(node));
}

QModelIndex ConfigTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kColumnCount) return {};
  if (!parent.isValid()) {
    // The top level only ever has row 0.
    return (row == 0 && tree_.root() != nullptr) ? indexOf(tree_.root(), column) : QModelIndex();
  }
  const TreeNode* p = nodeAt(parent);
  // Rows past the child count give an invalid index.
  if (static_cast<std::size_t>(row) >= p->children.size()) return {};
  return createIndex(row, column, p->children[static_cast<std::size_t>(row)].get());
}

QModelIndex ConfigTreeModel::parent(const QModelIndex& child) const {
  const TreeNode* node = nodeAt(child);
  // The root has no parent node, which maps to an invalid index, the top level.
  return node == nullptr ? QModelIndex() : indexOf(node->parent, 0);
}

int ConfigTreeModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 items have children.
  if (parent.column() > 0) return 0;
  if (!parent.isValid()) return tree_.root() != nullptr ? 1 : 0;
  return static_cast<int>(nodeAt(parent)->children.size());
}

int ConfigTreeModel::columnCount(const QModelIndex&) const {
  return kColumnCount;
}

QVariant ConfigTreeModel::data(const QModelIndex& index, int role) const {
  const TreeNode* node = nodeAt(index);
  if (node == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return qtText(node->texts[static_cast<std::size_t>(index.column())]);
    case Qt::TextAlignmentRole:
      // Values and limits line up on the right, names and comments on the left.
      return (index.column() == 0 || index.column() == kColumnCount - 1)
                 ? QVariant()
                 : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case kEditorRole:
      // The delegate reads the editor kind as an int of EditorKind.
      return static_cast<int>(tree_.editorFor(*node));
    case kChoicesRole: {
      QStringList list;
      for (const std::string& c : tree_.choicesFor(*node)) list << qtText(c);
      return list;
    }
    default:
      return {};
  }
}

QVariant ConfigTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kColumnCount) {
    return {};
  }
  return qtText(std::string(tree_texts::kColumns[section]));
}

Qt::ItemFlags ConfigTreeModel::flags(const QModelIndex& index) const {
  const TreeNode* node = nodeAt(index);
  if (node == nullptr) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Only the value column can be edited, and only when the tree offers an editor.
  if (index.column() == kValueColumn && tree_.editorFor(*node) != EditorKind::None) {
    f |= Qt::ItemIsEditable;
  }
  return f;
}

bool ConfigTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TreeNode* node = nodeAt(index);
  if (node == nullptr || role != Qt::EditRole || index.column() != kValueColumn) return false;
  const std::string text = value.toString().toStdString();
  // Text editors go to commitText. Anything else goes to commitChoice, which refuses non-list
  // editors.
  const bool stored = tree_.editorFor(*node) == EditorKind::Text ? tree_.commitText(*node, text)
                                                                 : tree_.commitChoice(*node, text);
  if (stored) {
    // edited_ stays true once any edit is stored.
    edited_ = true;
    emit dataChanged(index, index);
  }
  return stored;
}

SortMark ConfigTreeModel::sortByColumn(int column) {
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  std::vector<std::pair<const TreeNode*, int>> kept;
  kept.reserve(static_cast<std::size_t>(before.size()));
  // Persistent indexes are saved as node pointers and columns. Sorting moves the owning pointers
  // but not the nodes, so the pointers still hold afterwards.
  for (const QModelIndex& i : before) kept.emplace_back(nodeAt(i), i.column());
  const SortMark direction = tree_.sortBy(column);
  QModelIndexList after;
  // indexOf finds each node's new row after the sort.
  for (const auto& [node, col] : kept) after << indexOf(node, col);
  changePersistentIndexList(before, after);
  emit layoutChanged();
  return direction;
}

}  // namespace kelm::cfgstudio::ui
