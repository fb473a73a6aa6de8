#include "rs485opc/app/rs485_server.h"

#include "platform/serial/open_port.h"
#include "platform/serial/port_map.h"
#include "rs485opc/config/registry_store.h"

namespace kelm::rs485 {

Rs485Server::Rs485Server(LinePortOpener opener) : opener_(std::move(opener)) {
  if (!opener_) {
    opener_ = [](const std::string& name) { return serial::openPort(name); };
  }
}

void Rs485Server::loadConfiguration() {
  _DriverCfg loaded;
  loadStatus_ = loadFromRegistry(loaded);
  std::lock_guard lock(mutex_);
  cfg_ = loaded;
}

_DriverCfg Rs485Server::configuration() const {
  std::lock_guard lock(mutex_);
  return cfg_;
}

std::vector<int> Rs485Server::pollLines() {
  std::lock_guard lock(mutex_);
  std::vector<int> lines;
  for (int i = 0; i < kLineCount; ++i) {
    if (cfg_.lines[static_cast<std::size_t>(i)].used != 0) lines.push_back(i);
  }
  return lines;
}

// Until the poll engine arrives a line's thread holds its port open, so the
// port failure question and the port's exclusive use work as they will.
void Rs485Server::pollLine(opcframe::PollLine& line) {
  serial::OpenResult opened = opener_(serial::comName(line.index() + 1));
  if (opened.status != serial::Status::Ok || !opened.port) {
    line.portFailed();
    return;
  }
  while (!line.stopping()) line.stopEvent().waitFor(std::chrono::milliseconds(200));
}

void Rs485Server::excludeLine(int index) {
  if (index < 0 || index >= kLineCount) return;
  _DriverCfg changed;
  {
    std::lock_guard lock(mutex_);
    cfg_.lines[static_cast<std::size_t>(index)].used = 0;
    changed = cfg_;
  }
  saveToRegistry(changed);
}

}  // namespace kelm::rs485
