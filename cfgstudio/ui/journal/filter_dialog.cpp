/*
 * Builds the filter window from a JournalFilter and reads a JournalFilter back from it. The
 * constructor copies each field of the filter into two check boxes, four date and time editors and
 * a checkable list with one row per event type name, and filter() rebuilds a filter from those
 * widgets. The check boxes only enable or disable their fields through enableFields, so the values
 * stay in place while a box is off. The dialog ends with Accepted, kCleared or Rejected, and the
 * caller decides what each one means. The help button stays hidden until setHelp gives it an
 * opener.
 */
#include "cfgstudio/ui/journal/filter_dialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "cfgstudio/ui/frame/frame_texts.h"
#include "cfgstudio/ui/journal/journal_texts.h"
#include "cfgstudio/ui/qt_text.h"

namespace kelm::cfgstudio::journal {
namespace {

// The JournalTime fields map one to one onto Qt's date and time types. An impossible combination
// gives an invalid QDate or QTime, not an error.
QDate dateOf(const model::JournalTime& t) {
  return QDate(t.year, t.month, t.day);
}
QTime timeOf(const model::JournalTime& t) {
  return QTime(t.hour, t.minute, t.second);
}

// This is the inverse of dateOf and timeOf. The date from one editor and the time from another
// make a single JournalTime.
model::JournalTime joined(const QDate& date, const QTime& time) {
  return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

// The date shows as day.month.year, for example 12.05.2007, with a calendar to pick from.
QDateEdit* dateField(const model::JournalTime& t, QWidget* parent) {
  auto* field = new QDateEdit(dateOf(t), parent);
  field->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  field->setCalendarPopup(true);
  return field;
}

QTimeEdit* timeField(const model::JournalTime& t, QWidget* parent) {
  auto* field = new QTimeEdit(timeOf(t), parent);
  field->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  return field;
}

}  // namespace

FilterDialog::FilterDialog(const model::JournalFilter& filter, QWidget* parent) : QDialog(parent) {
  setWindowTitle(ui::qtText(texts::kFilterCaption));
  byTime_ = new QCheckBox(ui::qtText(texts::kByTime), this);
  byTime_->setChecked(filter.byTime);
  timeFields_ = new QWidget(this);
  // All four editors have timeFields_ as their parent, so disabling that one widget disables the
  // whole range.
  fromTime_ = timeField(filter.from, timeFields_);
  fromDate_ = dateField(filter.from, timeFields_);
  toTime_ = timeField(filter.to, timeFields_);
  toDate_ = dateField(filter.to, timeFields_);
  auto* range = new QGridLayout(timeFields_);
  // The 20-pixel left margin indents the range under its check box.
  range->setContentsMargins(20, 0, 0, 0);
  range->addWidget(new QLabel(ui::qtText(texts::kFrom), timeFields_), 0, 0);
  range->addWidget(fromDate_, 0, 1);
  range->addWidget(fromTime_, 0, 2);
  range->addWidget(new QLabel(ui::qtText(texts::kTo), timeFields_), 1, 0);
  range->addWidget(toDate_, 1, 1);
  range->addWidget(toTime_, 1, 2);

  byType_ = new QCheckBox(ui::qtText(texts::kByType), this);
  byType_->setChecked(filter.byType);
  types_ = new QListWidget(this);
  // The row index equals the event type code, and filter() relies on this when it writes
  // types[row]. filter.types must therefore hold at least one entry per name.
  for (std::size_t code = 0; code < model::kEventTypeNames.size(); ++code) {
    auto* item = new QListWidgetItem(ui::qtText(model::kEventTypeNames[code]), types_);
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(filter.types[code] ? Qt::Checked : Qt::Unchecked);
  }
  // Every type's name whole, without a horizontal scroll bar.
  types_->setMinimumWidth(types_->sizeHintForColumn(0) + 2 * types_->frameWidth() +
                          types_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8);
  // This leaves room for twelve rows before the list scrolls.
  types_->setMinimumHeight(types_->sizeHintForRow(0) * 12);

  apply_ = new QPushButton(ui::qtText(texts::kApply), this);
  // Enter triggers Apply. The help button is kept from becoming the default button when it gets
  // focus.
  apply_->setDefault(true);
  clear_ = new QPushButton(ui::qtText(texts::kClear), this);
  cancel_ = new QPushButton(ui::qtText(texts::kCancel), this);
  manual_ = new QPushButton(ui::qtText(ui::texts::kHelp), this);
  manual_->setAutoDefault(false);
  manual_->hide();
  // The help button sits alone on the left, and the stretch pushes the other three buttons to the
  // right.
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(manual_);
  buttons->addStretch();
  buttons->addWidget(apply_);
  buttons->addWidget(clear_);
  buttons->addWidget(cancel_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(byTime_);
  layout->addWidget(timeFields_);
  layout->addWidget(byType_);
  // Stretch factor 1 gives any extra height to the type list when the window grows.
  layout->addWidget(types_, 1);
  layout->addLayout(buttons);

  connect(byTime_, &QCheckBox::toggled, this, [this] { enableFields(); });
  connect(byType_, &QCheckBox::toggled, this, [this] { enableFields(); });
  connect(apply_, &QPushButton::clicked, this, &QDialog::accept);
  // done(kCleared) ends exec with 2, a value distinct from Accepted (1) and Rejected (0).
  connect(clear_, &QPushButton::clicked, this, [this] { done(kCleared); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // help_ is checked on each call, so an opener set after construction is used and an empty one
  // does nothing. The button and F1 share this lambda.
  const auto openHelp = [this] {
    if (help_) help_(ui::kJournalHelpPage);
  };
  connect(manual_, &QPushButton::clicked, this, openHelp);
  connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this, openHelp);
  // The boxes were set with setChecked before these connections existed, so the enabled states are
  // brought in line here once.
  enableFields();
}

void FilterDialog::setHelp(ui::HelpOpener help) {
  help_ = std::move(help);
  // An empty function hides the button, and any set function shows it.
  manual_->setVisible(static_cast<bool>(help_));
}

void FilterDialog::enableFields() {
  timeFields_->setEnabled(byTime_->isChecked());
  types_->setEnabled(byType_->isChecked());
}

// The range is read even when byTime is off, so a stored range survives turning the box off and on
// again.
model::JournalFilter FilterDialog::filter() const {
  model::JournalFilter f;
  f.byTime = byTime_->isChecked();
  f.from = joined(fromDate_->date(), fromTime_->time());
  f.to = joined(toDate_->date(), toTime_->time());
  f.byType = byType_->isChecked();
  for (int row = 0; row < types_->count(); ++row) {
    f.types[static_cast<std::size_t>(row)] = types_->item(row)->checkState() == Qt::Checked;
  }
  return f;
}

}  // namespace kelm::cfgstudio::journal
