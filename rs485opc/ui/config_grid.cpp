/*
 * Shows the current line's instrument rows from ConfigModel as a three-column Qt table. Reads go
 * straight to model_.form().rows. Each edit becomes one ConfigModel setter call, and a non-null
 * warning text from that setter is shown through the prompt and rejects the edit. Views are told
 * of changes either by a full reset (reload, addRow) or by a single bracketed removal (deleteRow).
 * ComboDelegate gives a combo editor filled from a fixed list and writes the chosen text back
 * through setData, so combo and typed edits take the same checks.
 */
#include "rs485opc/ui/config_grid.h"

#include <QComboBox>

#include "rs485opc/catalogue/catalogue.h"
#include "rs485opc/ui/config_texts.h"

namespace kelm::rs485 {
namespace {

// Passes the explicit length, so the view needs no terminating zero.
QString qt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ConfigGridModel::ConfigGridModel(ConfigModel& model, ui::Prompt& prompt, QObject* parent)
    : QAbstractTableModel(parent), model_(model), prompt_(prompt) {}

int ConfigGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(model_.form().rows.size());
}

int ConfigGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ConfigGridModel::data(const QModelIndex& index, int role) const {
  // The row is checked against the live row count because the form's rows can shrink while a view
  // still holds an old index.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  const GridRow& row = model_.form().rows[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case kAddressTypeColumn:
      // Any adrType other than 1 shows the first text, which matches the 0/1 mapping that loadForm
      // applies.
      return QString::fromUtf8(texts::kAddressTypes[row.adrType == 1 ? 1 : 0]);
    case kAddressColumn:
      return QString::number(row.adr);
    case kNameColumn:
      return qt(displayName(row.devType));
    default:
      return {};
  }
}

QVariant ConfigGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Rows are numbered from 1 in the vertical header.
  if (orientation == Qt::Vertical) return section + 1;
  switch (section) {
    case kAddressTypeColumn:
      return QString::fromUtf8(texts::kAddressTypeColumn);
    case kAddressColumn:
      return QString::fromUtf8(texts::kAddressColumn);
    case kNameColumn:
      return QString::fromUtf8(texts::kNameColumn);
    default:
      return {};
  }
}

Qt::ItemFlags ConfigGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // With editable_ off no cell gets an editor, and setData refuses the edit as well.
  if (editable_ && index.isValid()) f |= Qt::ItemIsEditable;
  return f;
}

// Returns false, so setData can return its result directly after the warning has been shown with a
// single Ok button.
bool ConfigGridModel::refuse(const char* warning) {
  prompt_.message(warning, ui::kCaptionWarning, ui::Icon::Warning, ui::Buttons::Ok);
  return false;
}

bool ConfigGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || !editable_) return false;
  const QString text = value.toString();
  const char* warning = nullptr;
  switch (index.column()) {
    case kAddressTypeColumn:
      // Any text holding "8" is the 8-bit type.
      warning = model_.setAddressType(index.row(), text.contains(QLatin1Char('8')) ? 0 : 1);
      break;
    case kAddressColumn:
      warning = model_.setAddress(index.row(), text.toStdString());
      break;
    case kNameColumn:
      warning = model_.setDevType(index.row(), typeCodeOfDisplayName(text.toStdString()));
      break;
    default:
      return false;
  }
  if (warning) return refuse(warning);
  // Reports the whole row, from column 0 to the last column, as changed.
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kColumnCount - 1));
  return true;
}

// An empty reset pair makes attached views throw away and re-query every row from the form,
// because the rows were replaced outside this model.
void ConfigGridModel::reload() {
  beginResetModel();
  endResetModel();
}

int ConfigGridModel::addRow() {
  // Taken before adding because ConfigModel::addRow appends, so the old count is the new row's
  // index: with 3 rows the new row is 3.
  const int row = rowCount();
  if (const char* warning = model_.addRow()) {
    refuse(warning);
    return -1;
  }
  // A full reset is used because the append happens inside model_.addRow, after its checks.
  reload();
  return row;
}

void ConfigGridModel::deleteRow(int row) {
  if (row < 0 || row >= rowCount()) return;
  // The erase is bracketed so that views drop just this row and keep their other state.
  beginRemoveRows({}, row, row);
  model_.deleteRow(row);
  endRemoveRows();
}

QStringList ConfigGridModel::addressTypeNames() {
  QStringList names;
  for (const char* name : texts::kAddressTypes) names << QString::fromUtf8(name);
  return names;
}

QStringList ConfigGridModel::instrumentNames() {
  QStringList names;
  // Names follow kNameOrder, not the numeric type codes.
  for (int code : kNameOrder) names << qt(displayName(code));
  return names;
}

QWidget* ComboDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                     const QModelIndex&) const {
  auto* combo = new QComboBox(parent);
  combo->addItems(items_);
  return combo;
}

void ComboDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = static_cast<QComboBox*>(editor);
  // If the cell's text is not in the list, findText gives -1 and the combo opens with nothing
  // selected.
  combo->setCurrentIndex(combo->findText(index.data(Qt::EditRole).toString()));
}

void ComboDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                 const QModelIndex& index) const {
  // Goes through setData, so a choice that breaks the address rules is refused with a warning just
  // like typed text.
  model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

}  // namespace kelm::rs485
