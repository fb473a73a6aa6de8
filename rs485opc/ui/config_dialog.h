#pragma once
// rs485opc's main window: a tab per COM port with the line's settings and
// its instrument grid, and the buttons for export, import, help and exit.
// Started by a user it edits the configuration and asks to save it on
// exit; in server mode it shows the same read-only and takes extra pages
// (the output page) as further tabs.
#include <QDialog>
#include <string>

#include "platform/ui/prompt.h"
#include "rs485opc/ui/config_model.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabBar;
class QTableView;
class QTextBrowser;

namespace kelm::rs485 {

class ConfigGridModel;

class ConfigDialog : public QDialog {
  Q_OBJECT
 public:
  ConfigDialog(ConfigModel& model, ui::Prompt& prompt, QWidget* parent = nullptr);

  // Lists the ports and asks about used lines whose port cannot be opened.
  // false (after saying so) when configuration mode finds no port at all:
  // the program then ends.
  bool start();
  // A further page as the last tab.
  void addPage(QWidget* page, const QString& title);
  // The version shown in the about box ("3.2.1").
  void setVersion(const std::string& version) { version_ = version; }

  // "Выход": stores the tab, asks the compatibility and save questions and
  // closes the window unless the user chose to stay.
  bool tryExit();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildControls();
  QWidget* buildLinePanel();
  QWidget* buildButtonRow();
  void connectControls();
  void rebuildTabs(const std::vector<int>& unavailableUsed, bool saveExclusions);
  void showTab(int index);
  void loadControls();
  void updateEnabling();
  void sizeGridColumns();
  void addInstrument();
  void deleteInstrument();
  void showGridMenu(const QPoint& at);
  void toggleShowAllPorts(bool on);
  void exportFile();
  void importFile();
  void showHelp();
  void showAbout();
  void saveFailed(const std::string& reason);

  ConfigModel& model_;
  ui::Prompt& prompt_;
  ConfigGridModel* grid_ = nullptr;
  std::string version_;
  bool loading_ = false;
  int lineTabs_ = 0;  // tabs before the extra pages

  QTabBar* tabs_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QCheckBox* used_ = nullptr;
  QComboBox* speed_ = nullptr;
  QComboBox* dataBits_ = nullptr;
  QComboBox* parity_ = nullptr;
  QComboBox* stopBits_ = nullptr;
  QSpinBox* period_ = nullptr;
  QSpinBox* waitTime_ = nullptr;
  QSpinBox* restarts_ = nullptr;
  QComboBox* transmCtrl_ = nullptr;
  QCheckBox* auto485_ = nullptr;
  QCheckBox* listen_ = nullptr;
  QCheckBox* isRadio_ = nullptr;
  QSpinBox* addTimeout_ = nullptr;
  QTableView* gridView_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* delete_ = nullptr;
  QCheckBox* showAll_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* help_ = nullptr;
  QPushButton* about_ = nullptr;
  QPushButton* exit_ = nullptr;
  QDialog* helpWindow_ = nullptr;
};

}  // namespace kelm::rs485
