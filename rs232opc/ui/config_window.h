#pragma once
// The configuration window: a tab per port that can be opened, the port's
// use, retries and poll period, and the type, speed and divider of its
// eight channels. Edits go into the ConfigModel; the registry is written
// only when the user agrees to save on "Выход".
#include <QDialog>
#include <array>
#include <string>

#include "platform/ui/prompt.h"
#include "rs232opc/ui/config_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class QToolButton;
class QWidget;

namespace kelm::rs232 {

class ConfigWindow final : public QDialog {
  Q_OBJECT

 public:
  // version: the program's version for the about box ("3.2.1").
  ConfigWindow(ConfigModel& model, ui::Prompt& prompt, std::string version,
               QWidget* parent = nullptr);

  // The port whose tab is shown.
  int currentPort() const;

  // "Выход", the window's close button and Escape: asks about unsaved
  // changes. True when the window closed.
  bool requestExit();
  void reject() override;

  QTabBar* tabs() const { return tabs_; }
  QCheckBox* usedBox() const { return used_; }
  QComboBox* retriesBox() const { return retries_; }
  QLineEdit* periodEdit() const { return period_; }
  QToolButton* periodUp() const { return periodUp_; }
  QToolButton* periodDown() const { return periodDown_; }
  QComboBox* typeBox(int channel) const { return row(channel).type; }
  QComboBox* speedBox(int channel) const { return row(channel).speed; }
  QLabel* speedLabel(int channel) const { return row(channel).speedLabel; }
  QComboBox* dividerBox(int channel) const { return row(channel).divider; }
  QLabel* dividerLabel(int channel) const { return row(channel).dividerLabel; }
  QPushButton* exitButton() const { return exit_; }
  QPushButton* helpButton() const { return help_; }
  QPushButton* aboutButton() const { return about_; }

 private:
  struct ChannelRow {
    QLabel* label = nullptr;
    QComboBox* type = nullptr;
    QLabel* speedLabel = nullptr;
    QComboBox* speed = nullptr;
    QLabel* dividerLabel = nullptr;
    QComboBox* divider = nullptr;
  };

  const ChannelRow& row(int channel) const {
    return rows_.at(static_cast<std::size_t>(channel - 1));
  }
  QWidget* buildPortPage();
  void loadPort(int number);
  void loadChannelLists(int channel);
  void updateEnabled();
  // Takes the period field into the model; false after showing the refusal.
  bool storePeriod();
  bool periodEdited() const;
  void onTabChanged(int index);
  void stepPeriod(int steps);
  void showAbout();

  ConfigModel& model_;
  ui::Prompt& prompt_;
  std::string version_;
  int shownPort_ = 0;
  bool loading_ = false;  // controls are being filled from the model

  QTabBar* tabs_ = nullptr;
  QCheckBox* used_ = nullptr;
  QComboBox* retries_ = nullptr;
  QLineEdit* period_ = nullptr;
  QToolButton* periodUp_ = nullptr;
  QToolButton* periodDown_ = nullptr;
  std::array<ChannelRow, kChannelsPerPort> rows_{};
  QPushButton* help_ = nullptr;
  QPushButton* about_ = nullptr;
  QPushButton* exit_ = nullptr;
};

}  // namespace kelm::rs232
