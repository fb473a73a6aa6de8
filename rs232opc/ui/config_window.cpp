/*
 * The window has a single port page that is refilled whenever another tab is chosen; shownPort_
 * records whose values it holds. Each control's handler writes to the model at once, unless
 * loading_ is set: loadPort and loadChannelLists raise it while they fill controls, so their own
 * changes are not written back. The period field is the exception. Its text enters the model only
 * through storePeriod, which runs on a tab change, on a step button and on saving at exit, and a
 * refusal keeps the user on the current tab.
 */
#include "rs232opc/ui/config_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "rs232opc/channels/channel_types.h"
#include "rs232opc/ui/window_texts.h"

namespace kelm::rs232 {
namespace {

// The retry list runs from 3 to 20, so a box index equals the stored restarts index.
constexpr int kFirstRetries = 3;
constexpr int kLastRetries = 20;

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// Hidden lists keep their place, so the rows do not jump when a type
// changes.
void keepPlaceWhenHidden(QWidget* w) {
  QSizePolicy policy = w->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  w->setSizePolicy(policy);
}

// Clearing and refilling the box changes its current index and fires its signal, so callers hold
// loading_ while they call this.
void fill(QComboBox* box, const std::vector<std::string>& texts) {
  box->clear();
  for (const std::string& t : texts) box->addItem(q(t));
}

}  // namespace

ConfigWindow::ConfigWindow(ConfigModel& model, ui::Prompt& prompt, std::string version,
                           QWidget* parent)
    : QDialog(parent), model_(model), prompt_(prompt), version_(std::move(version)) {
  setWindowTitle(QString::fromUtf8(text::kWindowCaption));

  tabs_ = new QTabBar;
  tabs_->setExpanding(false);
  // Tabs follow availablePorts() order, so a tab index is also an index into that list.
  for (int number : model_.availablePorts()) tabs_->addTab(QStringLiteral("COM%1").arg(number));
  // Created in the order the focus moves: tabs, the port's controls, buttons.
  QWidget* page = buildPortPage();

  help_ = new QPushButton(QString::fromUtf8(text::kHelpButton));
  about_ = new QPushButton(QString::fromUtf8(text::kAboutButton));
  exit_ = new QPushButton(QString::fromUtf8(text::kExitButton));
  // As the default button, "Exit" is what Enter triggers.
  exit_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(help_);
  buttons->addWidget(about_);
  buttons->addStretch(1);
  buttons->addWidget(exit_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(page, 1);
  layout->addLayout(buttons);

  connect(help_, &QPushButton::clicked, this, [this] { prompt_.info(text::kHelpText); });
  connect(about_, &QPushButton::clicked, this, [this] { showAbout(); });
  connect(exit_, &QPushButton::clicked, this, [this] { requestExit(); });

  // The first port is loaded before currentChanged is connected, so the selection made by the
  // first addTab never reaches onTabChanged while shownPort_ is still 0.
  if (!model_.availablePorts().empty()) loadPort(model_.availablePorts().front());
  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { onTabChanged(index); });
}

QWidget* ConfigWindow::buildPortPage() {
  auto* page = new QGroupBox;
  used_ = new QCheckBox(QString::fromUtf8(text::kUsedBox));
  retries_ = new QComboBox;
  for (int n = kFirstRetries; n <= kLastRetries; ++n) retries_->addItem(QString::number(n));
  period_ = new QLineEdit;
  period_->setMaxLength(9);
  periodUp_ = new QToolButton;
  periodUp_->setArrowType(Qt::UpArrow);
  periodUp_->setAutoRepeat(true);
  periodDown_ = new QToolButton;
  periodDown_->setArrowType(Qt::DownArrow);
  periodDown_->setAutoRepeat(true);

  auto* retriesLabel = new QLabel(QString::fromUtf8(text::kRetriesLabel));
  retriesLabel->setBuddy(retries_);
  auto* periodLabel = new QLabel(QString::fromUtf8(text::kPeriodLabel));
  periodLabel->setBuddy(period_);
  auto* periodRow = new QHBoxLayout;
  periodRow->setSpacing(0);
  periodRow->addWidget(period_);
  periodRow->addWidget(periodUp_);
  periodRow->addWidget(periodDown_);

  auto* top = new QGridLayout;
  top->addWidget(used_, 0, 0, 1, 2);
  top->addWidget(retriesLabel, 1, 0);
  top->addWidget(retries_, 1, 1);
  top->addWidget(periodLabel, 2, 0);
  top->addLayout(periodRow, 2, 1);
  top->setColumnStretch(2, 1);

  auto* channels = new QGridLayout;
  for (int c = 1; c <= kChannelsPerPort; ++c) {
    ChannelRow& r = rows_.at(static_cast<std::size_t>(c - 1));
    r.label = new QLabel(q(withValue(text::kChannelLabel, std::to_string(c))));
    r.type = new QComboBox;
    // Types are added in channelTypes() order, and the box index is passed to the model as the
    // type number.
    for (const ChannelType& t : channelTypes()) r.type->addItem(QString::fromUtf8(t.listText));
    r.label->setBuddy(r.type);
    r.speedLabel = new QLabel(QString::fromUtf8(text::kSpeedLabel));
    r.speed = new QComboBox;
    // Wide enough for "38400 бод" whatever the list holds now.
    r.speed->setMinimumContentsLength(10);
    r.speed->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    r.speedLabel->setBuddy(r.speed);
    r.dividerLabel = new QLabel(QString::fromUtf8(text::kDividerLabel));
    r.divider = new QComboBox;
    r.divider->setMinimumContentsLength(5);
    r.divider->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    r.dividerLabel->setBuddy(r.divider);
    for (QWidget* w : {static_cast<QWidget*>(r.speedLabel), static_cast<QWidget*>(r.speed),
                       static_cast<QWidget*>(r.dividerLabel), static_cast<QWidget*>(r.divider)})
      keepPlaceWhenHidden(w);
    const int line = c - 1;
    channels->addWidget(r.label, line, 0);
    channels->addWidget(r.type, line, 1);
    channels->addWidget(r.speedLabel, line, 2);
    channels->addWidget(r.speed, line, 3);
    channels->addWidget(r.dividerLabel, line, 4);
    channels->addWidget(r.divider, line, 5);

    // The model may move the speed to entry 3 or refuse the type. The lists are rebuilt from what
    // the model now holds.
    connect(r.type, &QComboBox::currentIndexChanged, this, [this, c](int index) {
      if (loading_) return;
      model_.setChannelType(currentPort(), c, index);
      loadChannelLists(c);
    });
    connect(r.speed, &QComboBox::currentIndexChanged, this, [this, c](int index) {
      if (!loading_) model_.setSpeed(currentPort(), c, index);
    });
    connect(r.divider, &QComboBox::currentIndexChanged, this, [this, c](int index) {
      if (!loading_) model_.setDivider(currentPort(), c, index);
    });
  }
  channels->setColumnStretch(1, 1);

  auto* box = new QVBoxLayout(page);
  box->addLayout(top);
  box->addSpacing(8);
  box->addLayout(channels);
  box->addStretch(1);

  // Checking or clearing the box also enables or disables the port's other controls.
  connect(used_, &QCheckBox::toggled, this, [this](bool on) {
    if (loading_) return;
    model_.setUsed(currentPort(), on);
    updateEnabled();
  });
  connect(retries_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!loading_) model_.setRestarts(currentPort(), index);
  });
  connect(periodUp_, &QToolButton::clicked, this, [this] { stepPeriod(1); });
  connect(periodDown_, &QToolButton::clicked, this, [this] { stepPeriod(-1); });
  return page;
}

int ConfigWindow::currentPort() const {
  return shownPort_;
}

// The field's text is overwritten here, so onTabChanged stores the period before it calls this.
void ConfigWindow::loadPort(int number) {
  loading_ = true;
  shownPort_ = number;
  const PortSettings& p = model_.port(number);
  used_->setChecked(p.used);
  retries_->setCurrentIndex(p.restarts);
  period_->setText(QString::number(p.period));
  for (int c = 1; c <= kChannelsPerPort; ++c) {
    row(c).type->setCurrentIndex(p.channels.at(static_cast<std::size_t>(c - 1)).type);
    loadChannelLists(c);
  }
  loading_ = false;
  updateEnabled();
}

// This runs both inside loadPort, where loading_ is already set, and from the type handler, where
// it is not, so the earlier value is restored. The speed box shows the model's shown entry. The
// divider box selects -1 when the type has no divider list.
void ConfigWindow::loadChannelLists(int channel) {
  const bool wasLoading = loading_;
  loading_ = true;
  const ChannelRow& r = row(channel);
  const ChannelSettings& ch =
      model_.port(shownPort_).channels.at(static_cast<std::size_t>(channel - 1));
  const auto speeds = speedTexts(ch.type);
  fill(r.speed, speeds);
  r.speed->setCurrentIndex(model_.shownSpeed(shownPort_, channel));
  r.speed->setVisible(!speeds.empty());
  r.speedLabel->setVisible(!speeds.empty());
  const auto dividers = dividerTexts(ch.type);
  fill(r.divider, dividers);
  r.divider->setCurrentIndex(dividers.empty() ? -1 : ch.divider);
  r.divider->setVisible(!dividers.empty());
  r.dividerLabel->setVisible(!dividers.empty());
  loading_ = wasLoading;
}

// Enabling follows the checkbox, not the model. Tabs and the buttons stay enabled.
void ConfigWindow::updateEnabled() {
  const bool on = used_->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(retries_), static_cast<QWidget*>(period_),
                     static_cast<QWidget*>(periodUp_), static_cast<QWidget*>(periodDown_)})
    w->setEnabled(on);
  for (const ChannelRow& r : rows_) {
    for (QWidget* w : {static_cast<QWidget*>(r.label), static_cast<QWidget*>(r.type),
                       static_cast<QWidget*>(r.speedLabel), static_cast<QWidget*>(r.speed),
                       static_cast<QWidget*>(r.dividerLabel), static_cast<QWidget*>(r.divider)})
      w->setEnabled(on);
  }
}

// This compares the field text with the model's number as text, so "0100" against 100 counts as
// edited. shownPort_ 0 means no port has been loaded.
bool ConfigWindow::periodEdited() const {
  return shownPort_ != 0 && period_->text() != QString::number(model_.port(shownPort_).period);
}

// On refusal, the model keeps its old period and the field gets focus with its text selected, so
// the user can retype it.
bool ConfigWindow::storePeriod() {
  if (shownPort_ == 0) return true;
  const auto refusal = model_.setPeriodText(shownPort_, period_->text().toStdString());
  if (!refusal) return true;
  prompt_.message(*refusal, ui::kCaptionWarning, ui::Icon::Warning, ui::Buttons::Ok);
  period_->setFocus();
  period_->selectAll();
  return false;
}

// If the period is refused, the tab bar is set back under loading_, so the currentChanged that
// this raises is ignored.
void ConfigWindow::onTabChanged(int index) {
  if (loading_ || index < 0) return;
  const int number = model_.availablePorts().at(static_cast<std::size_t>(index));
  if (number == shownPort_) return;
  if (!storePeriod()) {
    // The refused field stays on its own tab.
    const auto& ports = model_.availablePorts();
    const auto back = std::find(ports.begin(), ports.end(), shownPort_) - ports.begin();
    loading_ = true;
    tabs_->setCurrentIndex(static_cast<int>(back));
    loading_ = false;
    return;
  }
  loadPort(number);
}

// The spin position rounds down. Example: 1010 plus one step gives 9 × 125 = 1125. A step below 0
// is clamped to 0. The result is always in range, so storePeriod accepts it.
void ConfigWindow::stepPeriod(int steps) {
  // A field that holds no number steps from the stored period.
  int period = model_.port(shownPort_).period;
  bool ok = false;
  const int typed = period_->text().trimmed().toInt(&ok);
  if (ok) period = typed;
  period_->setText(QString::number(periodFromSpin(periodSpinPosition(period) + steps)));
  storePeriod();
}

// The first '%' takes the version, the second the build date and time of this file's compilation.
void ConfigWindow::showAbout() {
  const std::string text =
      withValue(withValue(text::kAboutText, version_), builtOnText(__DATE__, __TIME__));
  prompt_.info(text);
}

// With nothing changed, the window closes without asking. Yes stores the period and then saves; a
// refused period or a failed write, shown with its status number, keeps the window open. No closes
// without writing, so the edits are lost.
bool ConfigWindow::requestExit() {
  if (model_.changed() || periodEdited()) {
    const ui::Answer answer = prompt_.message(text::kSaveQuestion, ui::kCaptionConfirm,
                                              ui::Icon::Question, ui::Buttons::YesNoCancel);
    if (answer == ui::Answer::Cancel) return false;
    if (answer == ui::Answer::Yes) {
      if (!storePeriod()) return false;
      const registry::Status s = model_.save();
      if (s != registry::Status::Success) {
        prompt_.error(withValue(text::kSaveFailed, std::to_string(static_cast<int>(s))));
        return false;
      }
    }
  }
  done(QDialog::Accepted);
  return true;
}

// Escape and the close button are routed through the same save question instead of closing at
// once.
void ConfigWindow::reject() {
  requestExit();
}

}  // namespace kelm::rs232
