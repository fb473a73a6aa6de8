/*
 * Builds the output page's widgets around an OutputModel and forwards user actions to it: the
 * filter choice, the pause state and the poll position request. Posted lines reach showLine, which
 * lets the model filter and timestamp them, then appends whatever the model returns to the text
 * edit.
 */
#include "rs485opc/ui/output_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/variant/filetime.h"
#include "rs485opc/poll/output_sink.h"

namespace kelm::rs485 {

OutputPage::OutputPage(std::vector<OutputFilter> filters, Post post, Positions positions,
                       QWidget* parent)
    : QWidget(parent),
      model_(std::move(filters)),
      post_(std::move(post)),
      positions_(std::move(positions)) {
  auto* label = new QLabel(QString::fromUtf8(kOutputFilterLabel), this);
  filter_ = new QComboBox(this);
  filter_->setObjectName("filter1043");
  for (const OutputFilter& f : model_.filters())
    filter_->addItem(QString::fromStdString(f.text), f.key);
  // Shows the model's initial choice, the last entry.
  filter_->setCurrentIndex(static_cast<int>(model_.selectedFilter()));
  filter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  label->setBuddy(filter_);

  pause_ = new QCheckBox(QString::fromUtf8(kPauseOutputText), this);
  pause_->setObjectName("pause1037");
  position_ = new QPushButton(QString::fromUtf8(kPollPositionButtonText), this);
  position_->setObjectName("position1048");

  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName("output1042");
  edit_->setReadOnly(true);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The edit drops its oldest blocks at the same limit the model keeps, so both hold the same tail
  // of lines.
  edit_->setMaximumBlockCount(static_cast<int>(OutputModel::kMaxLines));
  edit_->setFont(QFont("DejaVu Sans Mono"));
  edit_->setMinimumSize(560, 300);

  auto* controls = new QHBoxLayout;
  controls->addWidget(label);
  controls->addWidget(filter_, 1);
  controls->addWidget(pause_);
  controls->addWidget(position_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(controls);
  layout->addWidget(edit_, 1);

  connect(filter_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // -1 comes when the combo has no current item; the model then keeps its selection.
    if (index >= 0) model_.selectFilter(static_cast<std::size_t>(index));
  });
  connect(pause_, &QCheckBox::toggled, this, [this](bool on) { model_.setPaused(on); });
  connect(position_, &QPushButton::clicked, this, [this] {
    // The position line goes out through post_ like a poll thread's line; with the all-data key it
    // passes any filter and the pause.
    if (post_ && positions_) post_(pollPositionText(positions_()), kAllDataKey);
  });
  setTabOrder(filter_, pause_);
  setTabOrder(pause_, position_);
  setTabOrder(position_, edit_);
}

void OutputPage::showLine(const std::string& text, std::int32_t key) {
  // Each line is stamped with the local time at which showLine receives it, not the time it was
  // produced.
  for (const std::string& line : model_.add(text, key, toLocalTime(fileTimeNow())))
    edit_->appendPlainText(QString::fromStdString(line));
}

}  // namespace kelm::rs485
