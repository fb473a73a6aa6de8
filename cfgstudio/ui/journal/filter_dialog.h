#pragma once
// The journal's filter window: a time range and a choice of event types,
// each switched on by its check box. "Применить" keeps the choice,
// "Очистить" asks for the whole list, "Отменить" changes nothing.
#include <QDialog>

#include "cfgstudio/model/journal.h"
#include "cfgstudio/ui/frame/help.h"

class QCheckBox;
class QDateEdit;
class QListWidget;
class QPushButton;
class QTimeEdit;

namespace kelm::cfgstudio::journal {

class FilterDialog : public QDialog {
  Q_OBJECT

 public:
  // The result of "Очистить" (Accepted is "Применить").
  static constexpr int kCleared = 2;

  FilterDialog(const model::JournalFilter& filter, QWidget* parent = nullptr);

  // The choice as the fields show it.
  model::JournalFilter filter() const;

  QCheckBox* byTimeBox() const { return byTime_; }
  QCheckBox* byTypeBox() const { return byType_; }
  QDateEdit* fromDate() const { return fromDate_; }
  QTimeEdit* fromTime() const { return fromTime_; }
  QDateEdit* toDate() const { return toDate_; }
  QTimeEdit* toTime() const { return toTime_; }
  QListWidget* typeList() const { return types_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* clearButton() const { return clear_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* manualButton() const { return manual_; }

  // The journal's help page: "Справка" and F1 open it. Without one the
  // button is hidden.
  void setHelp(ui::HelpOpener help);

 private:
  void enableFields();

  ui::HelpOpener help_;
  QPushButton* manual_;
  QCheckBox* byTime_;
  QCheckBox* byType_;
  QDateEdit* fromDate_;
  QTimeEdit* fromTime_;
  QDateEdit* toDate_;
  QTimeEdit* toTime_;
  QWidget* timeFields_;
  QListWidget* types_;
  QPushButton* apply_;
  QPushButton* clear_;
  QPushButton* cancel_;
};

}  // namespace kelm::cfgstudio::journal
