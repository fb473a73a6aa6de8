/*
 * Runs one exchange on a worker thread behind a modal window with a busy bar. run resets the
 * events, starts the worker and blocks in exec. The worker sets ended_ and posts workerEnded to
 * the window's thread, which joins it and closes the window. reject sets the abort event and waits
 * briefly for the end. activeDialog names the innermost running window and is restored when a
 * nested run returns.
 */
#include "cfgstudio/ui/frame/exchange_dialog.h"

#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "cfgstudio/ui/frame/frame_texts.h"
#include "cfgstudio/ui/qt_text.h"

namespace kelm::cfgstudio::ui {
namespace {

// Together these bound the wait in reject to about 10 × 25 ms = 250 ms.
constexpr int kStopChecks = 10;
constexpr std::chrono::milliseconds kStopCheckInterval{25};

ExchangeDialog* activeDialog = nullptr;

}  // namespace

ExchangeDialog::ExchangeDialog(const QString& caption, QWidget* parent) : QDialog(parent) {
  setWindowTitle(caption);
  setModal(true);
  text_ = new QLabel(qtText(texts::kPleaseWait), this);
  QFont bold = text_->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  text_->setFont(bold);
  text_->setAlignment(Qt::AlignCenter);
  auto* bar = new QProgressBar(this);
  bar->setRange(0, 0);  // endless
  bar->setTextVisible(false);
  cancel_ = new QPushButton(qtText(texts::kCancel), this);
  connect(cancel_, &QPushButton::clicked, this, &ExchangeDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(bar);
  layout->addWidget(cancel_, 0, Qt::AlignRight);
  setMinimumWidth(320);
}

ExchangeDialog::~ExchangeDialog() {
  // Abort is set before the join so that a running work can finish, and the thread never outlives
  // the window.
  abort_.set();
  joinWorker();
  if (activeDialog == this) activeDialog = nullptr;
}

ExchangeDialog* ExchangeDialog::active() {
  return activeDialog;
}

void ExchangeDialog::joinWorker() {
  if (worker_.joinable()) worker_.join();
}

bool ExchangeDialog::run(Work work) {
  // Assigning to a joinable std::thread terminates the program, so any earlier worker is joined
  // first.
  joinWorker();
  abort_.reset();
  ended_.reset();
  stopped_ = false;
  running_ = true;
  text_->setText(qtText(texts::kPleaseWait));
  cancel_->setEnabled(true);
  worker_ = std::thread([this, work = std::move(work)] {
    work(abort_);
    ended_.set();
    // Queued, so workerEnded runs on the window's thread through its event loop, after exec has
    // started.
    QMetaObject::invokeMethod(
        this, [this] { workerEnded(); }, Qt::QueuedConnection);
  });
  ExchangeDialog* outer = activeDialog;
  activeDialog = this;
  exec();
  activeDialog = outer;
  joinWorker();
  running_ = false;
  return !stopped_;
}

void ExchangeDialog::workerEnded() {
  joinWorker();
  running_ = false;
  // Accepted only when the user did not stop the work; run reads the same stopped_ flag for its
  // result.
  done(stopped_ ? QDialog::Rejected : QDialog::Accepted);
}

void ExchangeDialog::reject() {
  // Outside a run, this is an ordinary dialog close.
  if (!running_) {
    QDialog::reject();
    return;
  }
  if (stopped_) return;  // already stopping; the worker's end closes the window
  stopped_ = true;
  abort_.set();
  cancel_->setEnabled(false);
  for (int i = 0; i < kStopChecks; ++i) {
    // Once the worker has ended, its queued workerEnded closes the window, so the stopping text is
    // skipped.
    if (ended_.waitFor(kStopCheckInterval)) return;  // its end message is on its way
  }
  text_->setText(qtText(texts::kStopping));
}

}  // namespace kelm::cfgstudio::ui
