/*
 * Supplies the in-place editors of the value column according to the editor kind that the model
 * reports under kEditorRole. Text gets a right-aligned line edit. Switch and Symbols get a combo
 * box filled from kChoicesRole. None gets no editor, so the cell cannot be edited. setModelData
 * hands text back to the model through setData with EditRole, and a list commits and closes itself
 * as soon as an entry is activated. The text field grows with its text.
 */
#include "cfgstudio/ui/tree/value_delegate.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <algorithm>

#include "cfgstudio/ui/tree/config_tree_model.h"

namespace kelm::cfgstudio::ui {
namespace {

EditorKind editorKind(const QModelIndex& index) {
  return static_cast<EditorKind>(index.data(kEditorRole).toInt());
}

// A text field is as wide as its cell, or as its text up to the view's edge.
void fitToText(QLineEdit* field) {
  // The width is max(cell, min(text width + 24, room)). For example, with a cell of 80, text of
  // 150 and room of 120, the result is max(80, min(174, 120)) = 120. The field is never narrower
  // than its cell. cellWidth reads 0 until updateEditorGeometry has stored it.
  const int cell = field->property("cellWidth").toInt();
  const int wanted = field->fontMetrics().horizontalAdvance(field->text()) + 24;
  const int room =
      field->parentWidget() != nullptr ? field->parentWidget()->width() - field->x() : cell;
  field->resize(std::max(cell, std::min(wanted, room)), field->height());
}

}  // namespace

QWidget* ValueDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                     const QModelIndex& index) const {
  switch (editorKind(index)) {
    case EditorKind::Text: {
      auto* field = new QLineEdit(parent);
      field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      field->setObjectName("valueField");
      // The field is refitted on every keystroke, so a long entry widens as it is typed.
      connect(field, &QLineEdit::textChanged, field, [field] { fitToText(field); });
      return field;
    }
    case EditorKind::Switch:
    case EditorKind::Symbols: {
      auto* list = new QComboBox(parent);
      list->setObjectName("valueList");
      list->addItems(index.data(kChoicesRole).toStringList());
      // Choosing an entry ends the edit at once.
      connect(list, &QComboBox::activated, this, [this, list] {
        emit const_cast<ValueDelegate*>(this)->commitData(list);
        emit const_cast<ValueDelegate*>(this)->closeEditor(list);
      });
      return list;
    }
    case EditorKind::None:
      break;
  }
  return nullptr;
}

void ValueDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  if (auto* field = qobject_cast<QLineEdit*>(editor)) {
    field->setText(index.data(Qt::EditRole).toString());
  } else if (auto* list = qobject_cast<QComboBox*>(editor)) {
    // Entry 0 is the starting selection, and setModelData treats it as no change.
    list->setCurrentIndex(0);
  }
}

void ValueDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                 const QModelIndex& index) const {
  if (auto* field = qobject_cast<QLineEdit*>(editor)) {
    model->setData(index, field->text(), Qt::EditRole);
  } else if (auto* list = qobject_cast<QComboBox*>(editor)) {
    if (list->currentIndex() > 0) model->setData(index, list->currentText(), Qt::EditRole);
  }
}

void ValueDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                         const QModelIndex&) const {
  // The editor first takes the cell's rectangle. A text field then remembers the cell width as its
  // minimum and widens to fit its text.
  editor->setGeometry(option.rect);
  if (auto* field = qobject_cast<QLineEdit*>(editor)) {
    field->setProperty("cellWidth", option.rect.width());
    fitToText(field);
  }
}

}  // namespace kelm::cfgstudio::ui
