/*
 * Runs the six-page update as a QDialog over a PageFlow: each button click goes to the flow, and
 * apply() carries out the Step it returns by showing its error, starting a worker, setting the
 * abort event or closing. The address read and the flashing run on a single worker thread at a
 * time, sharing the abort_ event; each worker ends by posting to the window's thread, which joins
 * it and hands the result to the flow. WorkerBridge gives the worker the window's progress, status
 * and prompt, with every widget change going through the event queue. refresh() brings the shown
 * page and the button states in line with the flow after each change.
 */
#include "fwupdate/ui/update_wizard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>

#include "fwupdate/flow/page_texts.h"
#include "fwupdate/link/texts.h"
#include "platform/text/read_all.h"

namespace kelm::fwupdate {

namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

QLabel* wrapped(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

// A file that cannot be opened yields nullopt, which the flow receives as "no address file".
std::optional<std::string> readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return kelm::text::readAll(in);
}

}  // namespace

// The worker's view of the window: page texts and progress are posted to
// the window's thread; a message box waits for its answer there, and gives
// up when the worker is told to stop (the window may be closing).
class UpdateWizard::WorkerBridge final : public FlashView, public ui::Prompt {
 public:
  // Holds references only; the window owns the bridge and the abort event it watches.
  WorkerBridge(UpdateWizard& window, const sysobj::Event& abort) : w_(window), abort_(abort) {}

  void showStatus(const std::string& text) override {
    // The text is converted on the worker's thread and captured by value; only the setText runs on
    // the window's thread.
    post([this, t = q(text)] { w_.flashStatus_->setText(t); });
  }
  void setProgressRange(int maximum) override {
    post([this, maximum] { w_.progress_->setRange(0, maximum); });
  }
  void setProgress(int value) override {
    post([this, value] { w_.progress_->setValue(value); });
  }
  ui::Answer message(const std::string& text, const std::string& caption, ui::Icon icon,
                     ui::Buttons buttons) override {
    // The promise is shared with the posted lambda, so the lambda can still set it after this
    // function has returned on abort.
    auto answer = std::make_shared<std::promise<ui::Answer>>();
    std::future<ui::Answer> result = answer->get_future();
    post([this, answer, text, caption, icon, buttons] {
      answer->set_value(w_.prompt_.message(text, caption, icon, buttons));
    });
    // Waits in 50 ms steps; once abort is set it returns Cancel without waiting, and a box posted
    // but not yet answered has its answer discarded.
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (abort_.isSet()) return ui::Answer::Cancel;
    }
    return result.get();
  }
  // The worker is never given a file dialog: both always answer nullopt.
  std::optional<std::string> openFile(const ui::FileDialog&) override { return std::nullopt; }
  std::optional<std::string> saveFile(const ui::FileDialog&) override { return std::nullopt; }

  template <class F>
  void post(F&& f) {
    // Queued with the window as context, so f runs on the window's thread, never on the caller's.
    QMetaObject::invokeMethod(&w_, std::forward<F>(f), Qt::QueuedConnection);
  }

 private:
  UpdateWizard& w_;
  const sysobj::Event& abort_;
};

UpdateWizard::UpdateWizard(PageFlow flow, std::filesystem::path folder, UpdateBackend backend,
                           ui::Prompt& prompt, QWidget* parent)
    : QDialog(parent),
      flow_(std::move(flow)),
      folder_(std::move(folder)),
      backend_(std::move(backend)),
      prompt_(prompt),
      bridge_(std::make_unique<WorkerBridge>(*this, abort_)) {
  setWindowTitle(q(flow_.windowTitle()));
  pages_ = new QStackedWidget(this);
  // The stack index of each page must equal the flow's page number, because refresh sets the
  // current index straight from flow_.page().
  for (QWidget* page :
       {welcomePage(), portPage(), addressPage(), jumperPage(), flashingPage(), finalPage()}) {
    pages_->addWidget(page);
  }
  auto* row = new QHBoxLayout;
  // The names are in buttons_ index order; the connects below go by the k*Button constants, so the
  // two orders must agree.
  const char* names[] = {text::kHelp, text::kBack, text::kNext, text::kCancel, text::kFinish};
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    buttons_[i] = new QPushButton(QString::fromUtf8(names[i]), this);
    // With auto-default off, only refresh's setDefault decides which button Enter presses.
    buttons_[i]->setAutoDefault(false);
    // The stretch after the first button puts Help on the left and the other four on the right.
    if (i == 0) {
      row->addWidget(buttons_[i]);
      row->addStretch();
    } else {
      row->addWidget(buttons_[i]);
    }
  }
  connect(buttons_[kNextButton], &QPushButton::clicked, this, [this] { onNext(); });
  connect(buttons_[kBackButton], &QPushButton::clicked, this, [this] { onBack(); });
  connect(buttons_[kCancelButton], &QPushButton::clicked, this, [this] { onCancel(); });
  // Finish closes the dialog as accepted without asking the flow.
  connect(buttons_[kFinishButton], &QPushButton::clicked, this, [this] { accept(); });
  connect(buttons_[kHelpButton], &QPushButton::clicked, this, [this] { onHelp(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_, 1);
  layout->addLayout(row);
  resize(640, 440);
  refresh();
}

UpdateWizard::~UpdateWizard() {
  // Abort first so a running worker can stop, then wait for it before the members it uses are
  // destroyed.
  abort_.set();
  joinWorker();
}

QWidget* UpdateWizard::welcomePage() {
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  welcome_ = wrapped(q(flow_.welcomeTitle()), page);
  QFont f = welcome_->font();
  f.setBold(true);
  f.setPointSize(f.pointSize() + 2);
  welcome_->setFont(f);
  l->addWidget(welcome_);
  l->addWidget(wrapped(QString::fromUtf8(text::kStepsOneTwo), page));
  l->addWidget(wrapped(QString::fromUtf8(text::kStepsThreeFour), page));
  l->addStretch();
  return page;
}

QWidget* UpdateWizard::portPage() {
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  auto* group = new QGroupBox(QString::fromUtf8(text::kConnectionGroup), page);
  auto* g = new QVBoxLayout(group);
  g->addWidget(new QLabel(QString::fromUtf8(text::kChoosePort), group));
  ports_ = new QComboBox(group);
  for (const std::string& name : flow_.ports()) ports_->addItem(q(name));
  // Each change of selection is passed straight to the flow, which keeps the chosen port.
  connect(ports_, &QComboBox::currentIndexChanged, this,
          [this](int index) { flow_.selectPort(index); });
  g->addWidget(ports_);
  l->addWidget(group);
  l->addWidget(wrapped(QString::fromUtf8(text::kPortNote), page));
  l->addWidget(wrapped(QString::fromUtf8(text::kPortWait), page));
  l->addStretch();
  return page;
}

QWidget* UpdateWizard::addressPage() {
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  addressStatus_ = wrapped({}, page);
  l->addWidget(addressStatus_);
  l->addWidget(new QLabel(QString::fromUtf8(text::kMacLabel), page));
  auto* macRow = new QHBoxLayout;
  // One validator is shared by the six MAC boxes: at most two hex digits each.
  auto* hex = new QRegularExpressionValidator(QRegularExpression("[0-9a-fA-F]{0,2}"), page);
  for (std::size_t i = 0; i < mac_.size(); ++i) {
    mac_[i] = new QLineEdit(page);
    mac_[i]->setValidator(hex);
    mac_[i]->setMaxLength(2);
    mac_[i]->setFixedWidth(40);
    macRow->addWidget(mac_[i]);
    if (i + 1 < mac_.size()) macRow->addWidget(new QLabel(":", page));
  }
  macRow->addStretch();
  l->addLayout(macRow);
  auto* ipRow = new QHBoxLayout;
  ipRow->addWidget(new QLabel(QString::fromUtf8(text::kIpLabel), page));
  // IP boxes accept whole numbers from 0 to 255.
  auto* octet = new QIntValidator(0, 255, page);
  for (std::size_t i = 0; i < ip_.size(); ++i) {
    ip_[i] = new QLineEdit(page);
    ip_[i]->setValidator(octet);
    ip_[i]->setMaxLength(3);
    ip_[i]->setFixedWidth(48);
    ipRow->addWidget(ip_[i]);
    if (i + 1 < ip_.size()) ipRow->addWidget(new QLabel(".", page));
  }
  ipRow->addStretch();
  l->addLayout(ipRow);
  // Two characters typed: on to the next box; the last goes to the IP.
  for (std::size_t i = 0; i < mac_.size(); ++i) {
    // The last MAC box hands on to the first IP box, both for Tab and for typing.
    QWidget* following = i + 1 < mac_.size() ? static_cast<QWidget*>(mac_[i + 1]) : ip_[0];
    setTabOrder(mac_[i], following);
    connect(mac_[i], &QLineEdit::textEdited, this, [this, i, following](const QString& t) {
      // textEdited fires only on user input, not on the setText calls after a read, so loading
      // values does not move focus.
      if (t.size() == 2) following->setFocus();
      (void)i;
    });
  }
  format_ = new QCheckBox(QString::fromUtf8(text::kFormatBox), page);
  // toggled also fires when refresh changes the box with setChecked, which passes the flow's own
  // value back to it.
  connect(format_, &QCheckBox::toggled, this, [this](bool on) { flow_.setFormat(on); });
  l->addWidget(format_);
  formatWarning_ = wrapped(QString::fromUtf8(text::kFormatWarning), page);
  l->addWidget(formatWarning_);
  l->addStretch();
  return page;
}

QWidget* UpdateWizard::jumperPage() {
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  l->addWidget(wrapped(QString::fromUtf8(text::kJumper), page));
  l->addStretch();
  return page;
}

QWidget* UpdateWizard::flashingPage() {
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  flashStatus_ = wrapped({}, page);
  // Room for the two-line texts ("Передача файлов произошла удачно." and
  // what follows) from the start, so a longer text never clips.
  flashStatus_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Three line heights are reserved up front, so status texts of two lines fit without resizing.
  flashStatus_->setMinimumHeight(flashStatus_->fontMetrics().lineSpacing() * 3);
  progress_ = new QProgressBar(page);
  progress_->setRange(0, 100);
  l->addWidget(flashStatus_);
  l->addWidget(progress_);
  l->addStretch();
  return page;
}

QWidget* UpdateWizard::finalPage() {
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  final_ = wrapped(q(flow_.finalText()), page);
  l->addWidget(final_);
  l->addWidget(new QLabel(QString::fromUtf8(text::kGoodLuck), page));
  l->addStretch();
  return page;
}

void UpdateWizard::refresh() {
  pages_->setCurrentIndex(flow_.page());
  const ButtonStates& b = flow_.buttons();
  // Help needs both the flow's flag and a non-empty help text for the page.
  buttons_[kHelpButton]->setEnabled(b.help && !flow_.helpText().empty());
  buttons_[kBackButton]->setEnabled(b.back);
  buttons_[kNextButton]->setEnabled(b.next);
  buttons_[kCancelButton]->setEnabled(b.cancel);
  buttons_[kFinishButton]->setEnabled(b.finish);
  // Finish is the default button when enabled; otherwise Next is, provided it is enabled.
  buttons_[kFinishButton]->setDefault(b.finish);
  buttons_[kNextButton]->setDefault(!b.finish && b.next);
  // Address fields are touched only while that page is shown, so text typed on the address page is
  // not overwritten while other pages show.
  if (flow_.page() == kAddressPage) {
    addressStatus_->setText(q(flow_.addressStatus()));
    format_->setChecked(flow_.formatChecked());
    format_->setEnabled(flow_.formatEnabled());
    formatWarning_->setEnabled(flow_.formatEnabled());
  }
  if (flow_.page() == kPortPage) ports_->setFocus();
}

void UpdateWizard::apply(const Step& step) {
  // Any error is shown before the step's task is carried out.
  if (!step.error.empty()) {
    prompt_.message(step.error, ui::kCaptionError, ui::Icon::Warning, ui::Buttons::Ok);
  }
  switch (step.task) {
    case Task::ReadAddress:
      // Refreshing first shows the new page before the worker starts; the refresh after the switch
      // then updates it again.
      refresh();
      startAddressRead();
      break;
    case Task::Flash:
      refresh();
      startFlashing();
      break;
    case Task::Abort:
      // Only signals the running worker; the page changes later, when the worker's outcome reaches
      // flashingFinished.
      abort_.set();
      break;
    case Task::Close:
      // Returns without the final refresh, since the dialog is closing.
      QDialog::reject();
      return;
    case Task::None:
      break;
  }
  refresh();
}

void UpdateWizard::storeAddress() {
  MacOctets mac;
  IpFields ip;
  // The raw box texts go to the flow, which checks them when Next is handled.
  for (std::size_t i = 0; i < mac.size(); ++i) mac[i] = mac_[i]->text().toStdString();
  for (std::size_t i = 0; i < ip.size(); ++i) ip[i] = ip_[i]->text().toStdString();
  flow_.setAddress(mac, ip);
}

void UpdateWizard::joinWorker() {
  // Does nothing when no thread is running or it was already joined.
  if (worker_.joinable()) worker_.join();
}

void UpdateWizard::startAddressRead() {
  // A previous worker is joined first, and the event is reset so an earlier cancel does not stop
  // the new read.
  joinWorker();
  abort_.reset();
  const int port = flow_.portNumber();
  worker_ = std::thread([this, port] {
    const bool ok = backend_.readAddress(port, &abort_);
    bridge_->post([this, ok] {
      // By the time this runs the worker has only the return from post left, so the join does not
      // wait on the read.
      joinWorker();
      // The flow gets the file the read left in folder/data, or nullopt if none was written.
      flow_.addressReadFinished(ok, readText(folder_ / text::kDataFolder / text::kAddressFileName));
      for (std::size_t i = 0; i < mac_.size(); ++i) mac_[i]->setText(q(flow_.mac()[i]));
      for (std::size_t i = 0; i < ip_.size(); ++i) ip_[i]->setText(q(flow_.ip()[i]));
      refresh();
      mac_[0]->setFocus();
    });
  });
}

void UpdateWizard::startFlashing() {
  joinWorker();
  abort_.reset();
  // Status and bar are reset before the worker starts, so values from an earlier run never show.
  flashStatus_->setText(QString::fromUtf8(text::kFlashing));
  progress_->setRange(0, 100);
  progress_->setValue(0);
  const auto addressFile = folder_ / text::kDataFolder / text::kAddressFileName;
  std::filesystem::create_directories(addressFile.parent_path());
  // The address from the address page is written to the data folder before flashing, replacing the
  // file, so the files sent to the controller carry it.
  std::ofstream(addressFile, std::ios::binary | std::ios::trunc) << flow_.addressFileText();
  FlashJob job;
  job.folder = folder_;
  job.portNumber = flow_.portNumber();
  job.format = flow_.formatChecked();
  job.controllerName = flow_.ini().controllerName;
  // The job is copied into the thread, so later flow changes do not affect a running flash.
  worker_ = std::thread([this, job] {
    // The bridge serves both as the progress view and as the prompt.
    const Outcome o = backend_.flash(job, *bridge_, *bridge_, &abort_);
    bridge_->post([this, code = o.code] {
      joinWorker();
      // The flow decides the next page from the code alone, and apply shows any error it returns.
      apply(flow_.flashingFinished(code));
    });
  });
}

void UpdateWizard::onNext() {
  // Typed fields are stored first so the flow can check them as part of next().
  if (flow_.page() == kAddressPage) storeAddress();
  apply(flow_.next());
}

void UpdateWizard::onBack() {
  apply(flow_.back());
}

void UpdateWizard::onHelp() {
  const std::string help = flow_.helpText();
  if (!help.empty()) prompt_.message(help, text::kHelp, ui::Icon::Information, ui::Buttons::Ok);
}

void UpdateWizard::onCancel() {
  apply(flow_.cancel());
}

// Escape and the window's close button end up here instead of closing the dialog directly.
void UpdateWizard::reject() {
  // Escape and the window's close button act as "Отмена", and as "Готово"
  // on the last page, where "Отмена" is off.
  if (flow_.page() == kFinalPage) {
    accept();
    return;
  }
  onCancel();
}

}  // namespace kelm::fwupdate
