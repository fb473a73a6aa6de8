#pragma once
// The listed journal rows as a two-column table: the time text and the
// event text.
#include <QAbstractTableModel>
#include <vector>

#include "cfgstudio/model/journal.h"

namespace kelm::cfgstudio::journal {

class JournalTableModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void setRows(std::vector<model::JournalEvent> rows);
  const std::vector<model::JournalEvent>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<model::JournalEvent> rows_;
};

}  // namespace kelm::cfgstudio::journal
