/*
 * The main window of the configurator. It reads "DEFAULT.PRG" from the session's files folder
 * once, at construction, and shows it through ConfigTreeModel in an editable tree. Write saves the
 * edited file and sends the folder to the controller. The console and journal commands pass the
 * session's link opener to the hooks provided by main. buildCommands must run before buildTree,
 * because buildTree enables the write action depending on whether the file read.
 */
#include "cfgstudio/ui/app/main_window.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <algorithm>

#include "cfgstudio/model/config_store.h"
#include "cfgstudio/targets/controller_exchange.h"
#include "cfgstudio/ui/frame/exchange_dialog.h"
#include "cfgstudio/ui/frame/frame_texts.h"
#include "cfgstudio/ui/qt_text.h"
#include "cfgstudio/ui/tree/config_tree_model.h"
#include "cfgstudio/ui/tree/value_delegate.h"

#ifndef KELM_CFGSTUDIO_VERSION
#define KELM_CFGSTUDIO_VERSION "0.0.0.0"
#endif

namespace kelm::cfgstudio::ui {
namespace {

// The smallest width of each column. A heading that needs more space widens its column.
constexpr int kColumnWidths[kColumnCount] = {360, 100, 100, 100, 100, 100};

}  // namespace

MainWindow::MainWindow(kelm::ui::Prompt& prompt, Session session, HelpOpener help,
                       WindowHooks hooks, QWidget* parent)
    : QMainWindow(parent),
      prompt_(prompt),
      session_(std::move(session)),
      help_opener_(std::move(help)),
      hooks_(std::move(hooks)) {
  // The title names the model the start dialog identified.
  setWindowTitle(qtText(texts::kProgram) + " - " + QString::fromStdString(session_.identity.model));
  buildCommands();
  buildTree();
  statusBar()->showMessage(qtText(texts::kReady));
  resize(1000, 600);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildCommands() {
  const auto action = [this](std::string_view text, std::string_view tip,
                             QStyle::StandardPixmap icon) {
    // Parented to the window, so Qt deletes the actions with it.
    auto* a = new QAction(style()->standardIcon(icon), qtText(text), this);
    a->setStatusTip(qtText(tip));
    a->setToolTip(qtText(tip));
    return a;
  };
  saveJournal_ = action(texts::kSaveJournal, texts::kSaveJournalTip, QStyle::SP_DialogSaveButton);
  exit_ = action(texts::kExit, texts::kExit, QStyle::SP_DialogCloseButton);
  console_ = action(texts::kConsole, texts::kConsoleTip, QStyle::SP_ComputerIcon);
  journal_ = action(texts::kJournal, texts::kJournal, QStyle::SP_FileDialogDetailedView);
  write_ = action(texts::kWrite, texts::kWriteTip, QStyle::SP_ArrowDown);
  write_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  help_ = action(texts::kHelp, texts::kHelp, QStyle::SP_DialogHelpButton);
  about_ = action(texts::kAbout, texts::kAboutCaption, QStyle::SP_MessageBoxInformation);

  QMenu* file = menuBar()->addMenu(qtText(texts::kMenuFile));
  file->addAction(saveJournal_);
  file->addSeparator();
  file->addAction(exit_);
  QMenu* controller = menuBar()->addMenu(qtText(texts::kMenuController));
  controller->addAction(console_);
  controller->addAction(journal_);
  controller->addAction(write_);
  QMenu* helpMenu = menuBar()->addMenu(qtText(texts::kMenuHelp));
  helpMenu->addAction(help_);
  helpMenu->addAction(about_);

  QToolBar* bar = addToolBar(qtText(texts::kProgram));
  bar->setObjectName("commands");
  bar->setIconSize(QSize(32, 32));
  bar->setMovable(false);
  bar->addAction(write_);
  bar->addAction(console_);
  bar->addAction(journal_);
  bar->addSeparator();
  bar->addAction(about_);

  const auto hooked = [this](QAction* a, const WindowHooks::Open& hook) {
    // A command whose hook is empty stays disabled. The hook is checked again when the command is
    // triggered. The lambda holds a reference to a member of hooks_, which lives as long as the
    // window.
    a->setEnabled(static_cast<bool>(hook));
    connect(a, &QAction::triggered, this, [this, &hook] {
      if (hook) hook(this, session_.opener);
    });
  };
  hooked(console_, hooks_.console);
  hooked(journal_, hooks_.journal);
  hooked(saveJournal_, hooks_.saveJournal);
  // Only the window itself handles writing, so the write command needs no hook.
  connect(write_, &QAction::triggered, this, [this] { writeToController(); });
  connect(exit_, &QAction::triggered, this, &QMainWindow::close);
  connect(help_, &QAction::triggered, this, [this] {
    if (help_opener_) help_opener_(kMainHelpPage);
  });
  connect(about_, &QAction::triggered, this, &MainWindow::showAbout);
}

void MainWindow::buildTree() {
  view_ = new QTreeView(this);
  view_->setObjectName("configurationTree");
  setCentralWidget(view_);
  const auto prgPath = session_.filesFolder / model::kPrgName;
  // A file that cannot be read, or does not parse, leaves loaded_ false and the tree empty, after
  // an error box.
  if (const auto bytes = model::readWholeFile(prgPath)) {
    model::ReadResult read = model::readConfigFile(*bytes);
    if (read.file) {
      file_ = std::move(*read.file);
      loaded_ = true;
    } else {
      prompt_.error(model::describeReadError(read));
    }
  } else {
    std::string text(model::store_texts::kCannotRead);
    prompt_.error(text.replace(text.find("%s"), 2, prgPath.string()));
  }
  // A configuration that did not read is never written back.
  write_->setEnabled(loaded_);
  // Messages while building or editing are shown once the view is done
  // with its own event, so that a box never opens inside an editor's close.
  model_ =
      std::make_unique<ConfigTreeModel>(file_, session_.catalogue, [this](const std::string& text) {
        // singleShot with 0 delays the box until control is back in the event loop.
        QTimer::singleShot(0, this, [this, text] { prompt_.error(text); });
      });
  view_->setModel(model_.get());
  view_->setItemDelegateForColumn(kValueColumn, new ValueDelegate(view_));
  view_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::SelectedClicked);
  view_->setAllColumnsShowFocus(true);
  QHeaderView* header = view_->header();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  // -1 means no column is marked until a heading is clicked.
  header->setSortIndicator(-1, Qt::AscendingOrder);
  header->setStretchLastSection(true);
  // Each column at least as wide as its heading.
  for (int c = 0; c < kColumnCount; ++c) {
    // Room for the text, the margins and the sort mark.
    const int heading =
        header->fontMetrics().horizontalAdvance(model_->headerData(c, Qt::Horizontal).toString()) +
        32;
    view_->setColumnWidth(c, std::max(kColumnWidths[c], heading));
  }
  connect(header, &QHeaderView::sectionClicked, this, &MainWindow::headingClicked);
  // One click in the value cell opens its editor.
  connect(view_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    // Only cells the model marks editable open their editor. Clicks elsewhere only select.
    if (index.column() == kValueColumn && (index.flags() & Qt::ItemIsEditable)) view_->edit(index);
  });
  view_->expandAll();
}

void MainWindow::headingClicked(int column) {
  // The model decides the new direction, and the header mark follows it so the two always agree.
  const SortMark direction = model_->sortByColumn(column);
  view_->header()->setSortIndicator(
      column, direction == SortMark::Descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // F1 opens the same help page as the Help command.
  if (event->key() == Qt::Key_F1) {
    if (help_opener_) help_opener_(kMainHelpPage);
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void MainWindow::showAbout() {
  std::string text(texts::kAboutText);
  text.replace(text.find("%s"), 2, KELM_CFGSTUDIO_VERSION);
  prompt_.message(text, std::string(texts::kAboutCaption), kelm::ui::Icon::Information,
                  kelm::ui::Buttons::Ok);
}

bool MainWindow::writeToController() {
  // Also covers Ctrl+S, whose action is disabled when nothing read.
  if (!loaded_) return false;
  // The edited configuration is first saved into the files folder, because that folder is what
  // gets sent. A failed save sends nothing.
  if (!model::saveConfiguration(file_, session_.filesFolder / model::kPrgName)) {
    prompt_.error(std::string(model::store_texts::kSaveFailed));
    return false;
  }
  servicelink::CfgResult error;
  ExchangeDialog progress(qtText(texts::kWriteCaption), this);
  const bool finished = progress.run([&](const sysobj::Event& abort) {
    // A new link is opened for each write, inside the worker passed to the progress dialog,
    // together with its abort event.
    ControllerLink link = session_.opener();
    error = targets::sendConfiguration(*link.access, link.kind, session_.filesFolder, &abort);
  });
  // When the dialog does not report the work as finished, no message is shown.
  if (!finished) return false;
  if (error) {
    prompt_.error(std::string(model::exchangeErrorText(*error)));
    return false;
  }
  // Success ends with a warning that the controller has to be restarted.
  prompt_.message(std::string(targets::exchange_texts::kRestartNeeded), kelm::ui::kCaptionWarning,
                  kelm::ui::Icon::Warning, kelm::ui::Buttons::Ok);
  return true;
}

}  // namespace kelm::cfgstudio::ui
