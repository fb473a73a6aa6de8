#pragma once
// The event journal window: the controller's "log.txt" as a two-column
// list (time, event) that fills the window, with a pop-up menu to print the
// listed rows and to filter them by time and event type. The filter choice
// is kept for the rest of the program's run.
#include <QDialog>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <vector>

#include "cfgstudio/model/journal.h"
#include "cfgstudio/ui/frame/help.h"
#include "cfgstudio/ui/link_opener.h"
#include "platform/ui/prompt.h"

class QAction;
class QMenu;
class QPrinter;
class QTableView;

namespace kelm::cfgstudio::journal {

class JournalTableModel;

class JournalWindow : public QDialog {
 public:
  JournalWindow(ui::LinkOpener opener, kelm::ui::Prompt& prompt, QWidget* parent = nullptr);
  ~JournalWindow() override;

  // Fetches "log.txt" from the controller (progress window, cancellable)
  // and lists it. False when there is no journal to show; a failed fetch
  // has been told to the user, a cancelled one not.
  bool fetchAndLoad();
  // Lists a journal file: every row, and the filter's time range set to the
  // first and the last row.
  void loadFile(const std::filesystem::path& path);

  // The pop-up menu's commands.
  void openFilter();
  void print();

  // Chooses the printer; false when the user cancelled. By default the
  // standard print dialog.
  using PrinterChooser = std::function<bool(QPrinter&)>;
  void setPrinterChooser(PrinterChooser chooser) { choosePrinter_ = std::move(chooser); }
  // The journal's help page, opened by F1 here and in the filter window.
  void setHelp(ui::HelpOpener help) { help_ = std::move(help); }

  // The filter choice of this run of the program.
  static model::JournalFilter& keptFilter();

  QTableView* list() const { return list_; }
  const JournalTableModel& rows() const { return *rows_; }
  QMenu* popupMenu() const { return menu_; }
  QAction* printAction() const { return printAction_; }
  QAction* filterAction() const { return filterAction_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void unfilteredLoad();
  void filteredLoad();

  ui::LinkOpener opener_;
  kelm::ui::Prompt& prompt_;
  QTemporaryDir folder_;
  std::vector<model::JournalEvent> events_;
  PrinterChooser choosePrinter_;
  ui::HelpOpener help_;
  JournalTableModel* rows_;
  QTableView* list_;
  QMenu* menu_;
  QAction* printAction_;
  QAction* filterAction_;
  bool sized_ = false;
};

// Saves a copy of the controller's journal under a name the user chooses
// (".log" added unless the name ends with it).
void saveJournalCopy(const ui::LinkOpener& opener, kelm::ui::Prompt& prompt, QWidget* parent);

}  // namespace kelm::cfgstudio::journal
