#pragma once
// mbopc's window in server mode: only the program log (a read-only text
// and the pause box), on top of other windows, kept in the notification
// area while the server runs.
#include <QWidget>
#include <functional>
#include <string>

#include "opcframe/frame/server_frame.h"
#include "opcframe/window/output_channel.h"
#include "opcframe/window/tray_host.h"

class QCheckBox;
class QPlainTextEdit;

namespace kelm::mbopc {

inline constexpr const char* kServerModeTitle = "KELM.MODBUS - работа в режиме OPC-сервера";
inline constexpr const char* kPauseLogText = "Остановка вывода информации";
// The notification-area tip holds at most this many characters.
inline constexpr int kTrayTipLength = 63;
// The log keeps its last characters, cut at a line start.
inline constexpr int kLogCharacterLimit = 40000;

class ServerLogWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ServerLogWindow(QWidget* parent = nullptr);

  // A program log line, on the GUI thread. Dropped while paused.
  void addLine(const std::string& line);

  QPlainTextEdit* text() const { return text_; }
  QCheckBox* pauseBox() const { return pause_; }

 private:
  void cutToLimit();

  QPlainTextEdit* text_ = nullptr;
  QCheckBox* pause_ = nullptr;
};

// Shows the log window behind its tray icon, fed from `channel`, and runs
// the event loop until the server stops. `started` (tests, pictures) is
// called once the window and its icon exist.
int runServerLogWindow(
    opcframe::ServerFrame& frame, opcframe::OutputChannel& channel,
    const std::function<void(ServerLogWindow&, opcframe::TrayHost&)>& started = {});

}  // namespace kelm::mbopc
