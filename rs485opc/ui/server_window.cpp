/*
 * Builds the read-only server window and runs it behind a tray icon until the server frame stops.
 * The tabbed lines decide both the configuration tabs, through a probe that reports a port as
 * available when its line's poll thread runs, and the output filter entries. The channel's
 * receiver routes posted lines to the output page only while the window exists.
 */
#include "rs485opc/ui/server_window.h"

#include <memory>

#include "opcframe/window/server_window_loop.h"
#include "platform/ui/console_prompt.h"

namespace kelm::rs485 {

ServerWindow::ServerWindow(const _DriverCfg& cfg, const std::function<bool(int)>& lineRuns,
                           ui::Prompt& prompt, std::vector<OutputFilter> filters,
                           OutputPage::Post post, OutputPage::Positions positions, QWidget* parent)
    : ServerWindowModel{ConfigModel(
          cfg, [lineRuns](int number) { return lineRuns && lineRuns(number - 1); },
          /*serverMode=*/true)},
      ConfigDialog(model, prompt, parent) {
  setWindowTitle(QString::fromUtf8(kServerModeTitle));
  start();
  output_ = new OutputPage(std::move(filters), std::move(post), std::move(positions), this);
  addPage(output_, QString::fromUtf8(kOutputTabName));
}

std::vector<int> serverTabLines(const _DriverCfg& cfg, const std::function<bool(int)>& lineRuns) {
  std::vector<int> lines;
  for (int i = 0; i < kLineCount; ++i) {
    if (cfg.showAllPorts != 0 || (lineRuns && lineRuns(i))) lines.push_back(i);
  }
  return lines;
}

int runServerWindow(opcframe::ServerFrame& frame, opcframe::OutputChannel& channel,
                    const ServerWindowSource& source) {
  const std::vector<int> tabLines = serverTabLines(source.configuration, source.lineRuns);
  // Captures source by reference, so it is valid only while this function runs; stopped lines are
  // left out and a missing position callback gives marker 0.
  OutputPage::Positions positions = [tabLines, &source] {
    std::vector<std::pair<int, int>> markers;
    for (int index : tabLines) {
      if (source.lineRuns && source.lineRuns(index))
        markers.emplace_back(index, source.position ? source.position(index) : 0);
    }
    return markers;
  };
  ui::ConsolePrompt console;
  // The console prompt serves when the source has none; it stays alive for the whole run on this
  // stack frame.
  ui::Prompt& prompt = source.prompt ? *source.prompt : console;
  auto window = std::make_unique<ServerWindow>(
      source.configuration, source.lineRuns, prompt,
      buildOutputFilters(source.configuration, tabLines),
      [&channel](std::string text, std::int32_t key) { channel.post(std::move(text), key); },
      std::move(positions));
  auto* host = new opcframe::TrayHost(*window, opcframe::serverIcon("485"), kTrayTipLength);
  OutputPage* page = window->outputPage();
  // Installed only after the window and its page exist, so every line delivered from now on has a
  // page to go to.
  channel.setReceiver(
      [page](const std::string& text, std::int32_t key) { page->showLine(text, key); });
  host->start();
  if (source.started) source.started(*window, *host);
  const int code = opcframe::runUntilServerStops(frame);
  // Poll threads go on posting until the frame stops them: their lines wait
  // in the channel, not in a page that is gone.
  channel.setReceiver({});
  return code;
}

}  // namespace kelm::rs485
