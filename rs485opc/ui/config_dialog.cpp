/*
 * Builds and runs the line configuration window: a tab bar of lines over one shared panel of port
 * settings and an instrument grid, with file, help and exit buttons below. Each control edits the
 * ConfigModel form of the selected line. Switching tabs asks the model to select that line, then
 * reloads every control from the form; loading_ keeps those reloads from writing back. start()
 * sets the buttons for the mode and builds the tabs. Closing, Escape and the exit button all go
 * through tryExit, except in server mode, where the window only hides.
 */
#include "rs485opc/ui/config_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <cstdio>

#include "rs485opc/config/oxw_file.h"
#include "rs485opc/ui/config_grid.h"
#include "rs485opc/ui/config_texts.h"

// Resources of a static library are registered by name, outside any namespace.
static void registerHelpPage() {
  // Called from the constructor, so the help page is available before showHelp opens it.
  Q_INIT_RESOURCE(config_help);
}

namespace kelm::rs485 {
namespace {

// The page that registerHelpPage makes available and showHelp loads.
constexpr const char* kHelpPage = "qrc:/rs485opc/config_help.html";

QString qt(const char* text) {
  return QString::fromUtf8(text);
}

// Items are added in array order, so a combo's current index is the position in that array, which
// is what the form fields store.
template <std::size_t N>
QComboBox* combo(const char* const (&items)[N], const char* name) {
  auto* box = new QComboBox;
  for (const char* item : items) box->addItem(qt(item));
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

QSpinBox* spin(const SpinRange& range, const char* name) {
  auto* box = new QSpinBox;
  box->setRange(range.low, range.high);
  box->setSingleStep(range.step);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

QCheckBox* check(const char* text, const char* name) {
  auto* box = new QCheckBox(qt(text));
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

// setAutoDefault(false) keeps the dialog from treating the button as default, so Enter in the grid
// or a spin box clicks no button.
QPushButton* button(const char* text, const char* name) {
  auto* b = new QPushButton(qt(text));
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  return b;
}

// Lines are 0-based in the model and shown plus one. snprintf cuts the text at 255 characters.
std::string exclusionQuestion(int line) {
  char text[256];
  std::snprintf(text, sizeof text, texts::kExcludeQuestion, line + 1);
  return text;
}

ui::FileDialog oxwDialog() {
  return {texts::kOxwDialogCaption, kOxwFilter, kOxwDefaultName, kOxwExtension};
}

}  // namespace

// The grid model must exist before buildControls sets it on the table view. Signals are connected
// last, so building the controls calls no slot.
ConfigDialog::ConfigDialog(ConfigModel& model, ui::Prompt& prompt, QWidget* parent)
    : QDialog(parent), model_(model), prompt_(prompt) {
  registerHelpPage();
  setWindowTitle(qt(texts::kWindowTitle));
  grid_ = new ConfigGridModel(model_, prompt_, this);
  buildControls();
  connectControls();
}

void ConfigDialog::buildControls() {
  tabs_ = new QTabBar;
  tabs_->setObjectName(QStringLiteral("tabs"));
  tabs_->setExpanding(false);
  tabs_->setUsesScrollButtons(true);
  // Page 0 is the one line panel that every line tab shares; pages added with addPage come after
  // it.
  pages_ = new QStackedWidget;
  pages_->addWidget(buildLinePanel());

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(pages_, 1);
  layout->addWidget(buildButtonRow());
}

QWidget* ConfigDialog::buildLinePanel() {
  used_ = check(texts::kUsed, "used");
  speed_ = combo(texts::kSpeeds, "speed");
  dataBits_ = combo(texts::kDataBitsItems, "dataBits");
  parity_ = combo(texts::kParities, "parity");
  stopBits_ = combo(texts::kStopBitsItems, "stopBits");
  period_ = spin(kPeriodRange, "period");
  waitTime_ = spin(kWaitTimeRange, "waitTime");
  restarts_ = spin(kRestartsRange, "restarts");
  transmCtrl_ = combo(texts::kTransmCtrlItems, "transmCtrl");
  auto485_ = check(texts::kAuto485, "auto485");
  listen_ = check(texts::kListen, "listen");
  isRadio_ = check(texts::kIsRadio, "isRadio");
  addTimeout_ = spin(kAddTimeoutRange, "addTimeout");

  auto* port = new QFormLayout;
  port->addRow(qt(texts::kSpeed), speed_);
  port->addRow(qt(texts::kDataBits), dataBits_);
  port->addRow(qt(texts::kParity), parity_);
  port->addRow(qt(texts::kStopBits), stopBits_);
  auto* poll = new QFormLayout;
  poll->addRow(qt(texts::kPeriod), period_);
  poll->addRow(qt(texts::kWaitTime), waitTime_);
  poll->addRow(qt(texts::kRestarts), restarts_);
  poll->addRow(qt(texts::kTransmCtrl), transmCtrl_);
  auto* columns = new QHBoxLayout;
  columns->addLayout(port);
  columns->addSpacing(16);
  columns->addLayout(poll);

  auto* radio = new QHBoxLayout;
  radio->addWidget(isRadio_);
  radio->addStretch(1);
  radio->addWidget(new QLabel(qt(texts::kAddTimeout)));
  radio->addWidget(addTimeout_);

  gridView_ = new QTableView;
  gridView_->setObjectName(QStringLiteral("grid"));
  gridView_->setModel(grid_);
  // A single whole-row selection lets deleteInstrument act on the current row.
  gridView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridView_->setSelectionMode(QAbstractItemView::SingleSelection);
  gridView_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
  gridView_->setContextMenuPolicy(Qt::CustomContextMenu);
  gridView_->setItemDelegateForColumn(
      ConfigGridModel::kAddressTypeColumn,
      new ComboDelegate(ConfigGridModel::addressTypeNames(), gridView_));
  gridView_->setItemDelegateForColumn(
      ConfigGridModel::kNameColumn,
      new ComboDelegate(ConfigGridModel::instrumentNames(), gridView_));
  gridView_->horizontalHeader()->setStretchLastSection(true);
  gridView_->setMinimumHeight(160);

  add_ = button(texts::kAdd, "add");
  delete_ = button(texts::kDelete, "delete");
  auto* rowButtons = new QHBoxLayout;
  rowButtons->addWidget(add_);
  rowButtons->addWidget(delete_);
  rowButtons->addStretch(1);

  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  layout->addWidget(used_);
  layout->addLayout(columns);
  layout->addWidget(auto485_);
  layout->addWidget(listen_);
  layout->addLayout(radio);
  layout->addWidget(gridView_, 1);
  layout->addLayout(rowButtons);
  return panel;
}

QWidget* ConfigDialog::buildButtonRow() {
  showAll_ = check(texts::kShowAllPorts, "showAllPorts");
  export_ = button(texts::kExport, "export");
  import_ = button(texts::kImport, "import");
  help_ = button(texts::kHelp, "help");
  about_ = button(texts::kAbout, "about");
  exit_ = button(texts::kExit, "exit");

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(export_);
  buttons->addWidget(import_);
  buttons->addStretch(1);
  buttons->addWidget(help_);
  buttons->addWidget(about_);
  buttons->addWidget(exit_);

  auto* row = new QWidget;
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(showAll_);
  layout->addLayout(buttons);
  return row;
}

void ConfigDialog::connectControls() {
  // onChange wraps each setter. While loadControls fills the controls, loading_ drops the change.
  // Otherwise the value goes into the current form and the enabling is recomputed from the model.
  auto onChange = [this](auto apply) {
    return [this, apply](auto value) {
      if (loading_) return;
      apply(model_.form(), value);
      updateEnabling();
    };
  };
  connect(used_, &QCheckBox::toggled, this, onChange([](LineForm& f, bool on) { f.used = on; }));
  connect(auto485_, &QCheckBox::toggled, this,
          onChange([](LineForm& f, bool on) { f.auto485 = on; }));
  connect(listen_, &QCheckBox::toggled, this,
          onChange([](LineForm& f, bool on) { f.listen = on; }));
  connect(isRadio_, &QCheckBox::toggled, this,
          onChange([](LineForm& f, bool on) { f.isRadio = on; }));
  connect(speed_, &QComboBox::currentIndexChanged, this,
          onChange([](LineForm& f, int i) { f.speed = i; }));
  connect(dataBits_, &QComboBox::currentIndexChanged, this,
          onChange([](LineForm& f, int i) { f.dataBits = i; }));
  connect(parity_, &QComboBox::currentIndexChanged, this,
          onChange([](LineForm& f, int i) { f.parity = i; }));
  connect(stopBits_, &QComboBox::currentIndexChanged, this,
          onChange([](LineForm& f, int i) { f.stopBits = i; }));
  connect(transmCtrl_, &QComboBox::currentIndexChanged, this,
          onChange([](LineForm& f, int i) { f.transmCtrl = i; }));
  connect(period_, &QSpinBox::valueChanged, this,
          onChange([](LineForm& f, int v) { f.period = v; }));
  connect(waitTime_, &QSpinBox::valueChanged, this,
          onChange([](LineForm& f, int v) { f.waitTime = v; }));
  connect(restarts_, &QSpinBox::valueChanged, this,
          onChange([](LineForm& f, int v) { f.restarts = v; }));
  connect(addTimeout_, &QSpinBox::valueChanged, this,
          onChange([](LineForm& f, int v) { f.addTimeout = v; }));

  connect(tabs_, &QTabBar::currentChanged, this, &ConfigDialog::showTab);
  connect(add_, &QPushButton::clicked, this, &ConfigDialog::addInstrument);
  connect(delete_, &QPushButton::clicked, this, &ConfigDialog::deleteInstrument);
  connect(gridView_, &QTableView::customContextMenuRequested, this, &ConfigDialog::showGridMenu);
  connect(showAll_, &QCheckBox::toggled, this, &ConfigDialog::toggleShowAllPorts);
  connect(export_, &QPushButton::clicked, this, &ConfigDialog::exportFile);
  connect(import_, &QPushButton::clicked, this, &ConfigDialog::importFile);
  connect(help_, &QPushButton::clicked, this, &ConfigDialog::showHelp);
  connect(about_, &QPushButton::clicked, this, &ConfigDialog::showAbout);
  connect(exit_, &QPushButton::clicked, this, &ConfigDialog::tryExit);
}

// In server mode exit is disabled, and export, import and the show-all box are hidden. The box is
// set with its signals blocked, so toggleShowAllPorts does not run and rebuild the tabs a second
// time.
bool ConfigDialog::start() {
  const bool server = model_.serverMode();
  exit_->setEnabled(!server);
  export_->setVisible(!server);
  import_->setVisible(!server);
  showAll_->setVisible(!server);
  {
    const QSignalBlocker block(showAll_);
    showAll_->setChecked(model_.config().showAllPorts != 0);
  }
  rebuildTabs(model_.rebuildTabs(), true);
  // With no line tab, a non-serving window reports that there are no ports and start fails; a
  // serving window opens anyway.
  if (lineTabs_ == 0 && !server) {
    prompt_.message(texts::kNoPorts, texts::kRunFailureCaption, ui::Icon::Error, ui::Buttons::Ok);
    return false;
  }
  return true;
}

// Asks once for each used line that is unavailable; answering No keeps that line as it is.
void ConfigDialog::rebuildTabs(const std::vector<int>& unavailableUsed, bool saveExclusions) {
  for (int line : unavailableUsed) {
    if (prompt_.message(exclusionQuestion(line), texts::kRunFailureCaption, ui::Icon::Error,
                        ui::Buttons::YesNo) != ui::Answer::Yes) {
      continue;
    }
    model_.excludeLine(line);
    std::string reason;
    // At start the answer is saved at once; after an import the whole
    // configuration waits for the save question.
    if (saveExclusions && !model_.save(reason)) saveFailed(reason);
  }
  // Blocked signals keep showTab from running during the rebuild. Only the first lineTabs_ tabs
  // are line tabs, and they are rebuilt at the front, so tabs from addPage stay after them.
  const QSignalBlocker block(tabs_);
  while (lineTabs_ > 0) {
    tabs_->removeTab(0);
    --lineTabs_;
  }
  for (const PortTab& tab : model_.tabs()) {
    tabs_->insertTab(lineTabs_++, QString::fromStdString(tab.title));
  }
  // showTab is not called while signals are blocked, so the line panel is made current and the
  // controls are loaded here.
  if (tabs_->count() > 0) tabs_->setCurrentIndex(0);
  pages_->setCurrentIndex(0);
  loadControls();
}

// Extra pages follow the line panel in the same order as their tabs follow the line tabs; showTab
// depends on this.
void ConfigDialog::addPage(QWidget* page, const QString& title) {
  pages_->addWidget(page);
  tabs_->addTab(title);
}

void ConfigDialog::showTab(int index) {
  if (index < 0) return;
  if (index >= lineTabs_) {
    // A tab past the line tabs maps to a page after the line panel. With 3 line tabs, tab 4 shows
    // page 1 + 4 - 3 = 2.
    pages_->setCurrentIndex(1 + index - lineTabs_);
    return;
  }
  pages_->setCurrentIndex(0);
  if (index == model_.currentTab()) return;
  // When the model refuses to change lines, the tab bar goes back to the current line without
  // signalling again.
  if (!model_.selectTab(index)) {
    const QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(model_.currentTab());
    return;
  }
  loadControls();
}

// Set so the setters below do not write into the form through onChange. The grid reload and the
// enabling run only after it is cleared.
void ConfigDialog::loadControls() {
  loading_ = true;
  const LineForm& f = model_.form();
  // A serving window never offers to switch a line on or off.
  used_->setChecked(f.used && !model_.serverMode());
  speed_->setCurrentIndex(f.speed);
  dataBits_->setCurrentIndex(f.dataBits);
  parity_->setCurrentIndex(f.parity);
  stopBits_->setCurrentIndex(f.stopBits);
  period_->setValue(f.period);
  waitTime_->setValue(f.waitTime);
  restarts_->setValue(f.restarts);
  transmCtrl_->setCurrentIndex(f.transmCtrl);
  auto485_->setChecked(f.auto485);
  listen_->setChecked(f.listen);
  isRadio_->setChecked(f.isRadio);
  addTimeout_->setValue(f.addTimeout);
  loading_ = false;
  grid_->reload();
  updateEnabling();
}

void ConfigDialog::updateEnabling() {
  // Negative when no line tab is selected. The used box also needs a non-serving window.
  const bool hasLine = model_.currentTab() >= 0;
  const bool line = model_.lineControlsEnabled();
  used_->setEnabled(hasLine && !model_.serverMode());
  // These follow lineControlsEnabled. transmCtrl and addTimeout follow their own model checks, and
  // the grid is editable only with the line controls.
  for (QWidget* w :
       std::initializer_list<QWidget*>{speed_, dataBits_, parity_, stopBits_, period_, waitTime_,
                                       restarts_, auto485_, listen_, isRadio_, add_, delete_}) {
    w->setEnabled(line);
  }
  transmCtrl_->setEnabled(model_.transmCtrlEnabled());
  addTimeout_->setEnabled(model_.addTimeoutEnabled());
  grid_->setEditable(line);
}

// Column widths are recomputed from the viewport width on every resize.
void ConfigDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  sizeGridColumns();
}

void ConfigDialog::sizeGridColumns() {
  // A quarter each for the address type and address, the rest for the name.
  const int width = gridView_->viewport()->width();
  gridView_->setColumnWidth(ConfigGridModel::kAddressTypeColumn, width / 4);
  gridView_->setColumnWidth(ConfigGridModel::kAddressColumn, width / 4);
}

void ConfigDialog::addInstrument() {
  // The context menu calls this too, so the model is checked again. addRow gives a negative row
  // when nothing was added.
  if (!model_.lineControlsEnabled()) return;
  const int row = grid_->addRow();
  if (row >= 0) gridView_->selectRow(row);
}

void ConfigDialog::deleteInstrument() {
  if (!model_.lineControlsEnabled()) return;
  const QModelIndex current = gridView_->currentIndex();
  if (!current.isValid()) return;
  // A row is removed only when one is current and the user confirms.
  if (!prompt_.confirm(texts::kDeleteQuestion)) return;
  grid_->deleteRow(current.row());
}

void ConfigDialog::showGridMenu(const QPoint& at) {
  QMenu menu(gridView_);
  menu.setTitle(qt(texts::kGridMenu));
  QAction* addAction = menu.addAction(qt(texts::kAdd));
  QAction* deleteAction = menu.addAction(qt(texts::kDelete));
  // Menu entries mirror the buttons' enabling; delete also needs a current row. The point comes in
  // viewport coordinates, so it is mapped through the viewport.
  addAction->setEnabled(add_->isEnabled());
  deleteAction->setEnabled(delete_->isEnabled() && gridView_->currentIndex().isValid());
  QAction* chosen = menu.exec(gridView_->viewport()->mapToGlobal(at));
  if (chosen == addAction) addInstrument();
  if (chosen == deleteAction) deleteInstrument();
}

void ConfigDialog::toggleShowAllPorts(bool on) {
  // The current tab is stored before the tab list changes. If storing fails, the box is reverted
  // with signals blocked, so this slot does not run again.
  if (!model_.storeTab()) {
    const QSignalBlocker block(showAll_);
    showAll_->setChecked(!on);
    return;
  }
  model_.setShowAllPorts(on);
  rebuildTabs(model_.rebuildTabs(), true);
}

void ConfigDialog::exportFile() {
  const std::optional<std::string> path = prompt_.saveFile(oxwDialog());
  // No path means the file dialog was cancelled.
  if (!path) return;
  std::string reason;
  if (!model_.exportTo(*path, reason)) prompt_.error(kExportFailedText);
}

void ConfigDialog::importFile() {
  const std::optional<std::string> path = prompt_.openFile(oxwDialog());
  if (!path) return;
  std::string reason;
  // Holds the used lines that are unavailable, or nothing on failure. Exclusions after an import
  // are not saved now but wait for the save question on exit.
  const std::optional<std::vector<int>> unavailableUsed = model_.importFrom(*path, reason);
  if (!unavailableUsed) {
    prompt_.error(kImportFailedText);
    return;
  }
  {
    const QSignalBlocker block(showAll_);
    showAll_->setChecked(model_.config().showAllPorts != 0);
  }
  rebuildTabs(*unavailableUsed, false);
}

void ConfigDialog::showHelp() {
  // The help window is made once, as a child of the dialog. Close only hides it, so later calls
  // show the same window.
  if (!helpWindow_) {
    helpWindow_ = new QDialog(this);
    helpWindow_->setWindowTitle(qt(texts::kHelp));
    auto* browser = new QTextBrowser;
    browser->setObjectName(QStringLiteral("helpBrowser"));
    browser->setSource(QUrl(QString::fromLatin1(kHelpPage)));
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(close, &QDialogButtonBox::rejected, helpWindow_, &QDialog::hide);
    auto* layout = new QVBoxLayout(helpWindow_);
    layout->addWidget(browser);
    layout->addWidget(close);
    helpWindow_->resize(640, 480);
  }
  helpWindow_->show();
  helpWindow_->raise();
}

void ConfigDialog::showAbout() {
  std::string text = texts::kWindowTitle;
  char line[128];
  // The version line appears only when version_ is set. The build line uses the compiler's date
  // and time for this source.
  if (!version_.empty()) {
    std::snprintf(line, sizeof line, texts::kVersion, version_.c_str());
    text += "\n";
    text += line;
  }
  std::snprintf(line, sizeof line, texts::kBuilt, __DATE__, __TIME__);
  text += "\n";
  text += line;
  prompt_.message(text, texts::kAboutCaption, ui::Icon::Information, ui::Buttons::Ok);
}

void ConfigDialog::saveFailed(const std::string& reason) {
  char text[256];
  std::snprintf(text, sizeof text, texts::kSaveFailed, reason.c_str());
  prompt_.error(text);
}

// Returns true only after closing the dialog as Accepted. Checks run in order: a serving window
// never exits, the current tab must store, and incompatible lines need a Yes. Unsaved changes then
// ask Yes, No or Cancel: Yes must save successfully, No leaves unsaved, and Cancel stays.
bool ConfigDialog::tryExit() {
  if (model_.serverMode()) return false;
  if (!model_.storeTab()) return false;
  if (model_.hasIncompatibleLine() &&
      prompt_.message(texts::kIncompatibleQuestion, ui::kCaptionConfirm, ui::Icon::Warning,
                      ui::Buttons::YesNo) != ui::Answer::Yes) {
    return false;
  }
  if (model_.changed()) {
    switch (prompt_.message(texts::kSaveQuestion, ui::kCaptionConfirm, ui::Icon::Question,
                            ui::Buttons::YesNoCancel)) {
      case ui::Answer::Yes: {
        std::string reason;
        if (!model_.save(reason)) {
          saveFailed(reason);
          return false;
        }
        break;
      }
      case ui::Answer::No:
        break;
      default:
        return false;
    }
  }
  done(QDialog::Accepted);
  return true;
}

void ConfigDialog::closeEvent(QCloseEvent* event) {
  if (model_.serverMode()) {
    // The server keeps running; its window only hides.
    event->ignore();
    hide();
    return;
  }
  // A hidden dialog, or one already finished as Accepted by tryExit, closes without asking again.
  // Otherwise tryExit decides, and a refusal keeps the window open.
  if (isVisible() && result() != QDialog::Accepted && !tryExit()) event->ignore();
}

// Escape goes through tryExit like the exit button, instead of closing at once.
void ConfigDialog::reject() {
  if (model_.serverMode()) {
    hide();
    return;
  }
  tryExit();
}

}  // namespace kelm::rs485
