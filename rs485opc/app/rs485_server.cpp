#include "rs485opc/app/rs485_server.h"

#include "platform/log/log.h"
#include "platform/serial/open_port.h"
#include "platform/serial/port_map.h"
#include "rs485opc/app/rs485_profile.h"
#include "rs485opc/config/registry_store.h"

namespace kelm::rs485 {

Rs485Server::Rs485Server(LinePortOpener opener, std::optional<opcframe::EndpointSetting> endpoint)
    : opener_(std::move(opener)), endpointSetting_(std::move(endpoint)) {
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

TagSpace& Rs485Server::tags() {
  if (!tags_) {
    std::vector<LineConfig> lines;
    const _DriverCfg cfg = configuration();
    for (int i = 0; i < kLineCount; ++i) {
      const _OneLineCfg& line = cfg.lines[static_cast<std::size_t>(i)];
      if (line.used == 0) continue;
      LineConfig config;
      config.index = i;
      config.listenMode = line.listen != 0;
      for (const OneDevCfg& device : line.devices) {
        config.slots.push_back({device.devType, device.adr, device.adrType == 1});
      }
      lines.push_back(std::move(config));
    }
    tags_ = std::make_unique<TagSpace>(lines);
  }
  return *tags_;
}

opc::Driver Rs485Server::driver() {
  return tags().driver();
}

std::size_t Rs485Server::tagCount() {
  return tags().itemCount();
}

bool Rs485Server::addTags(opc::Service& service) {
  return tags().addTags(service, false) == 0;
}

bool Rs485Server::registerClassObject(opc::ClassFactory& factory,
                                      const std::shared_ptr<opc::Service>& service,
                                      std::optional<int> listeningSocket) {
  (void)service;  // sessions reach the service through the factory's clients
  if (endpoint_.start(factory, rs485Profile(), listeningSocket, endpointSetting_)) return true;
  log::Log::open(rs485Profile().logName)->write(log::kError, "%s", endpoint_.error().c_str());
  return false;
}

void Rs485Server::revokeClassObject() {
  endpoint_.stop();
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
