/*
 * Exposes the window's event list to a Qt table view as a flat two-column table. setRows replaces
 * the whole list inside a model reset, so attached views drop their old rows and indexes.
 */
#include "cfgstudio/ui/journal/journal_table_model.h"

#include "cfgstudio/ui/journal/journal_texts.h"
#include "cfgstudio/ui/qt_text.h"

namespace kelm::cfgstudio::journal {

void JournalTableModel::setRows(std::vector<model::JournalEvent> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int JournalTableModel::rowCount(const QModelIndex& parent) const {
  // Only the invisible root has children. A valid parent is a cell, and a cell has none.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int JournalTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant JournalTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  const model::JournalEvent& event = rows_[static_cast<std::size_t>(index.row())];
  // Column 0 shows the time text, and any other column shows the event text.
  return ui::qtText(index.column() == 0 ? event.timeText : event.text);
}

QVariant JournalTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return ui::qtText(section == 0 ? texts::kTimeColumn : texts::kEventColumn);
}

}  // namespace kelm::cfgstudio::journal
