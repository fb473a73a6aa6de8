/*
 * Implements the event journal window. It loads events either from a fresh fetch into its own
 * temporary folder or from a given file, keeps the parsed events in events_ and lists them, or a
 * filtered subset of them, through the table model. The filter choice lives in a single
 * function-local static shared by every window, so a reopened window starts from the last choice.
 * The print and filter actions and F1 are wired in the constructor, and printing goes through a
 * replaceable printer chooser. saveJournalCopy fetches into a temporary folder of its own and
 * copies the file to the name the user chooses.
 */
#include "cfgstudio/ui/journal/journal_window.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include "cfgstudio/model/config_store.h"
#include "cfgstudio/ui/journal/filter_dialog.h"
#include "cfgstudio/ui/journal/journal_fetch.h"
#include "cfgstudio/ui/journal/journal_printing.h"
#include "cfgstudio/ui/journal/journal_table_model.h"
#include "cfgstudio/ui/journal/journal_texts.h"
#include "cfgstudio/ui/qt_text.h"

namespace kelm::cfgstudio::journal {
namespace {

bool choosePrinterWithDialog(QPrinter& printer, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  // Only whole-document printing is offered, since printJournal prints every listed row.
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

model::JournalFilter& JournalWindow::keptFilter() {
  // As a function-local static, the filter is made on first use and kept until the program ends.
  // Every window and every test share it.
  static model::JournalFilter filter;
  return filter;
}

JournalWindow::JournalWindow(ui::LinkOpener opener, kelm::ui::Prompt& prompt, QWidget* parent)
    : QDialog(parent), opener_(std::move(opener)), prompt_(prompt) {
  setWindowTitle(ui::qtText(texts::kCaption));
  setSizeGripEnabled(true);
  // This is the default chooser. setPrinterChooser can replace it, for example with one that
  // writes a PDF without showing a dialog.
  choosePrinter_ = [this](QPrinter& printer) { return choosePrinterWithDialog(printer, this); };

  rows_ = new JournalTableModel(this);
  list_ = new QTableView(this);
  list_->setModel(rows_);
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  // The row height follows the font, plus 6 pixels of padding.
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->setWordWrap(false);
  // A right click emits customContextMenuRequested instead of showing a built-in menu, and the
  // handler below shows menu_.
  list_->setContextMenuPolicy(Qt::CustomContextMenu);

  menu_ = new QMenu(this);
  printAction_ = menu_->addAction(ui::qtText(texts::kPrint));
  menu_->addSeparator();
  filterAction_ = menu_->addAction(ui::qtText(texts::kFilter));
  connect(printAction_, &QAction::triggered, this, [this] { print(); });
  connect(filterAction_, &QAction::triggered, this, [this] { openFilter(); });
  connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this, [this] {
    if (help_) help_(ui::kJournalHelpPage);
  });
  connect(list_, &QTableView::customContextMenuRequested, this,
          [this](const QPoint& at) { menu_->popup(list_->viewport()->mapToGlobal(at)); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  resize(720, 440);
}

JournalWindow::~JournalWindow() = default;

void JournalWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The column width is set on the first show only, when the viewport has its real width. Later
  // shows keep any width the user has dragged.
  if (sized_) return;
  // The time one third of the width; the event column takes the rest.
  list_->setColumnWidth(0, list_->viewport()->width() / 3);
  sized_ = true;
}

bool JournalWindow::fetchAndLoad() {
  const std::filesystem::path folder = folder_.path().toStdString();
  switch (fetchJournalFile(opener_, folder, this)) {
    case FetchResult::Fetched:
      loadFile(folder / model::kJournalFileName);
      return true;
    case FetchResult::Failed:
      prompt_.error(std::string(model::journal_texts::kFetchFailed));
      return false;
    case FetchResult::Cancelled:
      return false;
  }
  // This is reached only for a value outside the enum, and it keeps every path returning a value.
  return false;
}

void JournalWindow::loadFile(const std::filesystem::path& path) {
  // events_ is cleared first, so a failed read leaves no stale events for a later filter.
  events_.clear();
  const std::optional<std::string> bytes = model::readWholeFile(path);
  if (!bytes) {
    rows_->setRows({});
    prompt_.error(std::string(model::journal_texts::kCannotOpen));
    return;
  }
  model::JournalReadResult journal = model::readJournal(*bytes);
  events_ = std::move(journal.events);
  // Rows parsed before an unreadable line are still listed, and the parse error is told after
  // them.
  unfilteredLoad();
  if (!journal.complete) prompt_.error(std::string(model::journal_texts::kParseError));
}

void JournalWindow::unfilteredLoad() {
  rows_->setRows(events_);
  // Every load resets the kept range to span the loaded events, so the filter window opens on this
  // journal's first and last times.
  model::setRangeToEvents(keptFilter(), events_);
}

void JournalWindow::filteredLoad() {
  rows_->setRows(model::filterEvents(events_, keptFilter()));
}

void JournalWindow::openFilter() {
  FilterDialog dialog(keptFilter(), this);
  // The dialog gets the same opener, so its button appears only when this window has help.
  dialog.setHelp(help_);
  const int result = dialog.exec();
  // Accepted stores the dialog's whole choice and lists the matching events. kCleared lists every
  // event and resets only the range, keeping the switches. Rejected leaves both the choice and the
  // list unchanged.
  if (result == QDialog::Accepted) {
    keptFilter() = dialog.filter();
    filteredLoad();
  } else if (result == FilterDialog::kCleared) {
    unfilteredLoad();
  }
}

void JournalWindow::print() {
  QPrinter printer(QPrinter::HighResolution);
  if (!choosePrinter_ || !choosePrinter_(printer)) return;
  // Only the rows currently listed are printed, so a filtered list prints only its matches.
  printJournal(printer, rows_->rows(), prompt_);
}

void saveJournalCopy(const ui::LinkOpener& opener, kelm::ui::Prompt& prompt, QWidget* parent) {
  kelm::ui::FileDialog dialog;
  dialog.caption = texts::kSaveCaption;
  dialog.filter = texts::kSaveFilter;
  dialog.defaultExtension = "log";
  const std::optional<std::string> chosen = prompt.saveFile(dialog);
  // A cancelled or empty choice returns before any link is opened.
  if (!chosen || chosen->empty()) return;
  // The check is case-sensitive: "copy.LOG" becomes "copy.LOG.log", while "copy.log" stays as it
  // is.
  const std::filesystem::path target = model::withLogExtension(*chosen);

  // Each call gets its own temporary folder, which is removed when the function returns.
  QTemporaryDir folder;
  const std::filesystem::path local = folder.path().toStdString();
  switch (fetchJournalFile(opener, local, parent)) {
    case FetchResult::Fetched:
      break;
    case FetchResult::Failed:
      prompt.error(std::string(model::journal_texts::kFetchFailed));
      return;
    case FetchResult::Cancelled:
      return;
  }
  const std::optional<std::string> bytes = model::readWholeFile(local / model::kJournalFileName);
  // A failed read and a failed write give the same message.
  if (!bytes || !model::replaceFile(target, *bytes)) {
    prompt.error(std::string(model::journal_texts::kCopyFailed));
  }
}

}  // namespace kelm::cfgstudio::journal
