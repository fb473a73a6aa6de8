#pragma once
// The in-place editors of the value column: a right-aligned text field for
// numbers and texts, a list for switches and symbolic values. Enter, Tab or
// leaving the field ends a text edit, choosing an entry ends a list; Esc
// leaves the value as it was.
#include <QStyledItemDelegate>

namespace kelm::cfgstudio::ui {

class ValueDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
};

}  // namespace kelm::cfgstudio::ui
