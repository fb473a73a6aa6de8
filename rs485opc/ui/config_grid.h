#pragma once
// The instrument grid of the configuration window: a table model over the
// rows of the selected line (address type, address, name) that refuses an
// edit breaking the address rules with a warning, and the combo editor of
// the address-type and name columns.
#include <QAbstractTableModel>
#include <QStringList>
#include <QStyledItemDelegate>

#include "platform/ui/prompt.h"
#include "rs485opc/ui/config_model.h"

namespace kelm::rs485 {

class ConfigGridModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kAddressTypeColumn, kAddressColumn, kNameColumn, kColumnCount };

  ConfigGridModel(ConfigModel& model, ui::Prompt& prompt, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // The rows changed underneath (another tab, an import).
  void reload();
  void setEditable(bool on) { editable_ = on; }
  // Adds a row (or warns); the new row's index, or -1.
  int addRow();
  void deleteRow(int row);

  // The texts the combo editors offer.
  static QStringList addressTypeNames();
  static QStringList instrumentNames();

 private:
  bool refuse(const char* warning);

  ConfigModel& model_;
  ui::Prompt& prompt_;
  bool editable_ = true;
};

// An editor that offers a fixed list of texts.
class ComboDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  ComboDelegate(QStringList items, QObject* parent = nullptr)
      : QStyledItemDelegate(parent), items_(std::move(items)) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;

 private:
  QStringList items_;
};

}  // namespace kelm::rs485
