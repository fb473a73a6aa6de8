/*
 * Runs a command console against a controller in a dialog. The constructor takes a link from the
 * opener and starts connecting on a worker thread, which hands its result back to the GUI thread
 * through a queued call. Once connected, typed lines and the Info and Time buttons pass through
 * the console model; the model calls send to run each command on the service channel and returns
 * what to display. The model also keeps the history that refills the command line's list. Closing,
 * through done() or the destructor, stops and joins a pending connect, then ends the exchange and
 * closes the link if it was connected.
 */
#include "cfgstudio/ui/console/console_dialog.h"

#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QVBoxLayout>

#include "cfgstudio/model/exchange_text.h"
#include "cfgstudio/ui/frame/frame_texts.h"
#include "cfgstudio/ui/qt_text.h"

namespace kelm::cfgstudio::ui {
namespace {

QPushButton* plainButton(std::string_view text, QWidget* parent) {
  auto* button = new QPushButton(qtText(text), parent);
  // Enter belongs to the command line, never to a button.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// The controller ends its lines with CR LF; the box wants LF.
QString answerText(const std::string& text) {
  // CR LF is replaced first so it becomes one newline. A lone CR then becomes a newline too, so
  // "a\r\nb\rc" shows as "a\nb\nc".
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

}  // namespace

// An empty opener gives an empty link. Its null access makes startConnecting report "not
// connected" as an error.
ConsoleDialog::ConsoleDialog(LinkOpener opener, kelm::ui::Prompt& prompt, QWidget* parent)
    : QDialog(parent), prompt_(prompt), link_(opener ? opener() : ControllerLink{}) {
  setWindowTitle(qtText(console::texts::kCaption));
  commandLine_ = new QComboBox(this);
  commandLine_->setEditable(true);
  // Qt adds no items itself: after each submit the list is rebuilt from the model's history.
  commandLine_->setInsertPolicy(QComboBox::NoInsert);
  // Command words differ by letter case: completing "gettime" from the
  // history would turn a refused line into an accepted one.
  commandLine_->completer()->setCaseSensitivity(Qt::CaseSensitive);
  commandLine_->setObjectName(QStringLiteral("commandLine"));
  answer_ = new QPlainTextEdit(this);
  answer_->setReadOnly(true);
  answer_->setObjectName(QStringLiteral("answer"));
  helpButton_ = plainButton(console::texts::kHelpButton, this);
  infoButton_ = plainButton(console::texts::kInfoButton, this);
  timeButton_ = plainButton(console::texts::kTimeButton, this);
  closeButton_ = plainButton(console::texts::kCloseButton, this);
  // Stays hidden until setHelp supplies an opener.
  manualButton_ = plainButton(texts::kHelp, this);
  manualButton_->hide();
  status_ = new QStatusBar(this);
  status_->setSizeGripEnabled(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(helpButton_);
  buttons->addWidget(infoButton_);
  buttons->addWidget(timeButton_);
  buttons->addStretch();
  buttons->addWidget(manualButton_);
  buttons->addWidget(closeButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(commandLine_);
  layout->addWidget(answer_, 1);
  layout->addLayout(buttons);
  layout->addWidget(status_);
  resize(560, 380);

  connect(commandLine_->lineEdit(), &QLineEdit::returnPressed, this, [this] { submitLine(); });
  // The help text comes from the model alone, so it can be shown even before the link is up.
  connect(helpButton_, &QPushButton::clicked, this,
          [this] { display(console::ConsoleModel::help()); });
  connect(infoButton_, &QPushButton::clicked, this,
          [this] { runButtonCommand(console::kInfoCommand); });
  connect(timeButton_, &QPushButton::clicked, this,
          [this] { runButtonCommand(console::kTimeCommand); });
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
  const auto openHelp = [this] {
    if (help_) help_(kConsoleHelpPage);
  };
  connect(manualButton_, &QPushButton::clicked, this, openHelp);
  // F1 does the same as the manual button and does nothing while no help opener is set.
  connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this, openHelp);

  startConnecting();
}

ConsoleDialog::~ConsoleDialog() {
  closeLink();
}

void ConsoleDialog::startConnecting() {
  status_->showMessage(qtText(console::texts::kConnecting));
  // Even with no access, the failure is delivered queued, after the constructor returns, and takes
  // the same error path as a failed connect.
  if (!link_.access) {
    QMetaObject::invokeMethod(
        this, [this] { connectFinished(servicelink::kCfgNotConnected); }, Qt::QueuedConnection);
    return;
  }
  // The channel watches abort_, so closeLink can make Connect give up at its next step.
  channel_ = std::make_unique<servicelink::CfgServiceChannel>(*link_.access, link_.kind, &abort_);
  worker_ = std::thread([this] {
    servicelink::CfgResult error = channel_->Connect();
    // The worker closes the link itself on failure, because closeLink only closes a connected
    // link.
    if (error) link_.access->Close();
    QMetaObject::invokeMethod(
        this, [this, error] { connectFinished(error); }, Qt::QueuedConnection);
  });
}

void ConsoleDialog::connectFinished(servicelink::CfgResult error) {
  // Once closeLink has run, a result that was already queued is dropped; closeLink has joined the
  // worker and dealt with the link.
  if (closing_) return;
  if (worker_.joinable()) worker_.join();
  if (error) {
    prompt_.error(std::string(model::exchangeErrorText(*error)));
    // reject() goes through done(), whose closeLink finds no connection and closes nothing more.
    reject();
    return;
  }
  model_.setConnected(true);
  status_->showMessage(qtText(console::texts::kEnterCommand));
}

bool ConsoleDialog::send(const std::string& line, std::string& answer) {
  // On a failed command the answer is left untouched and the model gets false.
  if (auto error = channel_->ExecuteCommand(line)) return false;
  answer = channel_->replyText();
  return true;
}

void ConsoleDialog::submitLine() {
  const std::string line = commandLine_->currentText().toStdString();
  const auto sender = [this](const std::string& l, std::string& answer) {
    // The status is repainted at once because the send blocks the GUI thread, and otherwise
    // "reading" would never be drawn.
    status_->showMessage(qtText(console::texts::kReading));
    status_->repaint();
    return send(l, answer);
  };
  const std::optional<console::ConsoleView> view = model_.submit(line, sender);
  // clear() also empties the edit text, so the typed line is put back after the list is refilled
  // from the history.
  commandLine_->clear();
  for (const std::string& held : model_.history().lines()) {
    commandLine_->addItem(QString::fromStdString(held));
  }
  commandLine_->setEditText(QString::fromStdString(line));
  if (view) display(*view);
}

void ConsoleDialog::runButtonCommand(std::string_view command) {
  // Button commands are ignored until connected, while typed lines are still handed to the model.
  if (!model_.connected()) return;
  status_->showMessage(qtText(console::texts::kReading));
  status_->repaint();
  display(model_.run(std::string(command), [this](const std::string& l, std::string& answer) {
    return send(l, answer);
  }));
}

void ConsoleDialog::display(const console::ConsoleView& view) {
  // Only the parts the view carries are changed; with no answer, the previous output stays in the
  // box.
  if (view.answer) answer_->setPlainText(answerText(*view.answer));
  if (view.status) status_->showMessage(QString::fromStdString(*view.status));
}

void ConsoleDialog::closeLink() {
  // Set first, so that a connect result queued while this runs is ignored.
  closing_ = true;
  if (worker_.joinable()) {
    // Still connecting: the connection gives up at its next step.
    abort_.set();
    worker_.join();
  }
  if (model_.connected()) {
    // Failures of either step change nothing for the user: the window closes.
    (void)channel_->EndExchange();
    link_.access->Close();
    model_.setConnected(false);
  }
}

// Accept, reject and the Close button all end here, so the link is closed whichever way the dialog
// closes.
void ConsoleDialog::done(int result) {
  closeLink();
  QDialog::done(result);
}

void ConsoleDialog::setHelp(HelpOpener help) {
  help_ = std::move(help);
  // The manual button is shown only for a non-empty opener.
  manualButton_->setVisible(static_cast<bool>(help_));
}

}  // namespace kelm::cfgstudio::ui
