/*
 * Declares the update window: a QDialog whose pages sit in a QStackedWidget and follow the
 * PageFlow it is given, together with the firmware folder, an UpdateBackend and the Prompt. The
 * widget pointer fields start as null. The public accessors hand out those widgets and the flow,
 * so the window can be driven and checked from outside.
 */
#pragma once
// The six-page window of the update over PageFlow. Workers (address read,
// flashing) run on their own thread; their progress and texts come back as
// queued calls, their message boxes through the Prompt on the window's
// thread while the worker waits for the answer.
#include <QDialog>
#include <array>
#include <filesystem>
#include <memory>
#include <thread>

#include "fwupdate/flow/page_flow.h"
#include "fwupdate/ui/update_backend.h"
#include "platform/sysobj/event.h"
#include "platform/ui/prompt.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace kelm::fwupdate {

class UpdateWizard : public QDialog {
 public:
  UpdateWizard(PageFlow flow, std::filesystem::path folder, UpdateBackend backend,
               ui::Prompt& prompt, QWidget* parent = nullptr);
  ~UpdateWizard() override;

  const PageFlow& flow() const { return flow_; }
  // which must be a Button value from 0 to 4, one for each of the five slots of buttons_; the
  // index is not checked.
  QPushButton* button(int which) const { return buttons_[static_cast<std::size_t>(which)]; }
  QComboBox* portList() const { return ports_; }
  // i selects one of the six MAC boxes (0 to 5); ipBox below takes 0 to 3 for the four IP boxes.
  QLineEdit* macBox(int i) const { return mac_[static_cast<std::size_t>(i)]; }
  QLineEdit* ipBox(int i) const { return ip_[static_cast<std::size_t>(i)]; }
  QCheckBox* formatBox() const { return format_; }
  QLabel* flashStatus() const { return flashStatus_; }
  QProgressBar* progress() const { return progress_; }
  QLabel* finalLabel() const { return final_; }
  // A std::thread is joinable from the moment a thread is moved into it until it is joined or
  // detached.
  bool workerRunning() const { return worker_.joinable(); }

  enum Button { kHelpButton, kBackButton, kNextButton, kCancelButton, kFinishButton };

 protected:
  void reject() override;

 private:
  QWidget* welcomePage();
  QWidget* portPage();
  QWidget* addressPage();
  QWidget* jumperPage();
  QWidget* flashingPage();
  QWidget* finalPage();
  void apply(const Step& step);
  void refresh();
  void storeAddress();
  void startAddressRead();
  void startFlashing();
  void joinWorker();
  void onNext();
  void onBack();
  void onCancel();
  void onHelp();

  PageFlow flow_;
  std::filesystem::path folder_;
  UpdateBackend backend_;
  ui::Prompt& prompt_;
  sysobj::Event abort_;
  std::thread worker_;
  class WorkerBridge;
  // A unique_ptr to a class that is only declared here needs the destructor to be defined where
  // WorkerBridge is complete, which is why ~UpdateWizard is declared rather than defaulted inline.
  std::unique_ptr<WorkerBridge> bridge_;

  QStackedWidget* pages_ = nullptr;
  std::array<QPushButton*, 5> buttons_{};
  QLabel* welcome_ = nullptr;
  QComboBox* ports_ = nullptr;
  std::array<QLineEdit*, 6> mac_{};
  std::array<QLineEdit*, 4> ip_{};
  QCheckBox* format_ = nullptr;
  QLabel* formatWarning_ = nullptr;
  QLabel* addressStatus_ = nullptr;
  QLabel* flashStatus_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* final_ = nullptr;
};

}  // namespace kelm::fwupdate
