#pragma once
// The output page of the server window: the poll threads' lines (edit 1042),
// the pause box (1037), the filter combo (1043) and "Позиция при опросе"
// (1048). A self-contained widget: it shows what showLine() hands it, and the
// position button posts its line through `post`, the same way as the poll
// threads.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rs485opc/ui/output_model.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace kelm::rs485 {

class OutputPage : public QWidget {
  Q_OBJECT

 public:
  using Post = std::function<void(std::string text, std::int32_t key)>;
  // (line index, position marker) of every running poll thread.
  using Positions = std::function<std::vector<std::pair<int, int>>()>;

  OutputPage(std::vector<OutputFilter> filters, Post post, Positions positions,
             QWidget* parent = nullptr);

  // A line posted by a poll thread, on the GUI thread.
  void showLine(const std::string& text, std::int32_t key);

  const OutputModel& model() const { return model_; }
  QPlainTextEdit* edit() const { return edit_; }
  QCheckBox* pauseBox() const { return pause_; }
  QComboBox* filterBox() const { return filter_; }
  QPushButton* positionButton() const { return position_; }

 private:
  OutputModel model_;
  Post post_;
  Positions positions_;
  QPlainTextEdit* edit_ = nullptr;
  QCheckBox* pause_ = nullptr;
  QComboBox* filter_ = nullptr;
  QPushButton* position_ = nullptr;
};

}  // namespace kelm::rs485
