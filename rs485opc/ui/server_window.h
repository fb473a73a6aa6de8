#pragma once
// rs485opc's window in server mode: the configuration dialog, read-only,
// with a tab for each port whose poll thread runs and the output page as
// the last tab "Информация"; kept in the notification area while the
// server runs.
#include <functional>
#include <vector>

#include "opcframe/frame/server_frame.h"
#include "opcframe/window/output_channel.h"
#include "opcframe/window/tray_host.h"
#include "platform/ui/prompt.h"
#include "rs485opc/config/driver_config.h"
#include "rs485opc/ui/config_dialog.h"
#include "rs485opc/ui/config_model.h"
#include "rs485opc/ui/output_page.h"

namespace kelm::rs485 {

inline constexpr const char* kServerModeTitle = "KELM.RS485 - работа в режиме OPC - сервера";
// The notification-area tip holds at most this many characters.
inline constexpr int kTrayTipLength = 128;

// The read-only model the dialog shows; a base of ServerWindow so that it
// exists before the dialog that refers to it.
struct ServerWindowModel {
  ConfigModel model;
};

class ServerWindow : private ServerWindowModel, public ConfigDialog {
 public:
  // `lineRuns` tells whether line i's poll thread runs: those lines get a tab.
  ServerWindow(const _DriverCfg& cfg, const std::function<bool(int)>& lineRuns, ui::Prompt& prompt,
               std::vector<OutputFilter> filters, OutputPage::Post post,
               OutputPage::Positions positions, QWidget* parent = nullptr);

  OutputPage* outputPage() const { return output_; }

 private:
  OutputPage* output_ = nullptr;
};

// The lines that get a tab: those whose poll thread runs, or all 32 with
// the show-all-ports setting.
std::vector<int> serverTabLines(const _DriverCfg& cfg, const std::function<bool(int)>& lineRuns);

struct ServerWindowSource {
  _DriverCfg configuration;
  std::function<bool(int)> lineRuns;  // whether line i's poll thread runs
  std::function<int(int)> position;   // line i's position marker
  ui::Prompt* prompt = nullptr;       // the window's questions and messages
  // Called once the window and its tray icon exist (tests, pictures).
  std::function<void(ServerWindow&, opcframe::TrayHost&)> started;
};

// Shows the window behind its tray icon, fed from `channel`, and runs the
// event loop until the server stops.
int runServerWindow(opcframe::ServerFrame& frame, opcframe::OutputChannel& channel,
                    const ServerWindowSource& source);

}  // namespace kelm::rs485
