#pragma once
// The start dialog: how the controller is connected (TCP/IP address or
// serial port), then the read from the controller behind a progress
// window. It closes with Accepted once the read succeeded; after a failure
// it says why and stays open for another try. "Выход" ends the program.
#include <QDialog>
#include <array>
#include <filesystem>

#include "cfgstudio/targets/controller_exchange.h"
#include "cfgstudio/ui/frame/help.h"
#include "cfgstudio/ui/start/connection_settings.h"
#include "platform/ui/prompt.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kelm::cfgstudio::ui {

struct StartContext {
  std::filesystem::path workingFolder;  // holds "Targets"
  std::filesystem::path filesFolder;    // receives the controller's files
  std::uint16_t tcpPort = 1200;
  HelpOpener help;
};

class StartDialog : public QDialog {
  Q_OBJECT
 public:
  StartDialog(kelm::ui::Prompt& prompt, StartContext context, QWidget* parent = nullptr);

  // After Accepted: the connection and what was read.
  const ConnectionSettings& settings() const { return settings_; }
  LinkOpener opener() const;
  targets::ControllerRead& read() { return read_; }

  QRadioButton* tcpButton() const { return tcp_; }
  QRadioButton* serialButton() const { return serial_; }
  QLineEdit* addressField(int i) const { return address_[static_cast<std::size_t>(i)]; }
  QComboBox* portList() const { return ports_; }
  QPushButton* connectButton() const { return connect_; }
  QPushButton* exitButton() const { return exit_; }
  QPushButton* helpButton() const { return help_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void kindChanged();
  void connectClicked();
  bool settingsFromControls();

  kelm::ui::Prompt& prompt_;
  StartContext context_;
  ConnectionSettings settings_;
  targets::ControllerRead read_;
  QRadioButton* tcp_;
  QRadioButton* serial_;
  std::array<QLineEdit*, 4> address_{};
  QComboBox* ports_;
  QPushButton* connect_;
  QPushButton* exit_;
  QPushButton* help_;
};

}  // namespace kelm::cfgstudio::ui
