#pragma once
// The progress window of an exchange with the controller: the work runs on
// a worker thread while the window shows an endless bar; the window closes
// when the worker reports its end. "Отмена" (or Esc, or closing the window)
// sets the worker's abort event, which the link tests before every read and
// write; the window then looks up to ten times, 25 ms apart, whether the
// worker has ended. A worker that has not is never killed nor left behind:
// the window says the exchange is being stopped and stays until the worker
// ends, which the link's own time-outs bound.
#include <QDialog>
#include <functional>
#include <thread>

#include "platform/sysobj/event.h"

class QLabel;
class QPushButton;

namespace kelm::cfgstudio::ui {

class ExchangeDialog : public QDialog {
  Q_OBJECT
 public:
  using Work = std::function<void(const sysobj::Event& abort)>;

  explicit ExchangeDialog(const QString& caption, QWidget* parent = nullptr);
  ~ExchangeDialog() override;

  // Shows the window modally while `work` runs; true when the work ended by
  // itself, false when the user stopped it.
  bool run(Work work);

  QPushButton* cancelButton() const { return cancel_; }
  QLabel* textLabel() const { return text_; }

  // The window that is running an exchange, if any (for tests and
  // screenshots).
  static ExchangeDialog* active();

 public slots:
  void reject() override;

 private:
  void workerEnded();
  void joinWorker();

  QLabel* text_;
  QPushButton* cancel_;
  std::thread worker_;
  sysobj::Event abort_;
  sysobj::Event ended_;
  bool stopped_ = false;
  bool running_ = false;
};

}  // namespace kelm::cfgstudio::ui
