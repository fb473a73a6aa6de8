#pragma once
// The controller console window: a command line with the history of
// accepted lines, the last answer, three buttons for the common commands
// and a status line. The link is connected on a worker thread when the
// window opens and belongs to the window until it closes; commands then run
// on the window's thread over that link.
#include <QDialog>
#include <memory>
#include <thread>

#include "cfgstudio/ui/console/console_model.h"
#include "cfgstudio/ui/frame/help.h"
#include "cfgstudio/ui/link_opener.h"
#include "platform/sysobj/event.h"
#include "platform/ui/prompt.h"

class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

namespace kelm::cfgstudio::ui {

class ConsoleDialog : public QDialog {
 public:
  ConsoleDialog(LinkOpener opener, kelm::ui::Prompt& prompt, QWidget* parent = nullptr);
  ~ConsoleDialog() override;

  const console::ConsoleModel& model() const { return model_; }
  QComboBox* commandLine() const { return commandLine_; }
  QPlainTextEdit* answerBox() const { return answer_; }
  QStatusBar* statusLine() const { return status_; }
  QPushButton* helpButton() const { return helpButton_; }
  QPushButton* infoButton() const { return infoButton_; }
  QPushButton* timeButton() const { return timeButton_; }
  QPushButton* manualButton() const { return manualButton_; }

  // The console's help page: its "Справка" button and F1 open it. Without
  // one the button is hidden.
  void setHelp(HelpOpener help);

  void done(int result) override;

 private:
  void startConnecting();
  void connectFinished(servicelink::CfgResult error);
  void submitLine();
  void runButtonCommand(std::string_view command);
  void display(const console::ConsoleView& view);
  bool send(const std::string& line, std::string& answer);
  void closeLink();

  kelm::ui::Prompt& prompt_;
  ControllerLink link_;
  std::unique_ptr<servicelink::CfgServiceChannel> channel_;
  sysobj::Event abort_;
  std::thread worker_;
  bool closing_ = false;
  console::ConsoleModel model_;

  QComboBox* commandLine_;
  QPlainTextEdit* answer_;
  QStatusBar* status_;
  QPushButton* helpButton_;
  QPushButton* infoButton_;
  QPushButton* timeButton_;
  QPushButton* manualButton_;
  HelpOpener help_;
  QPushButton* closeButton_;
};

}  // namespace kelm::cfgstudio::ui
