#pragma once
// rs232opc on the server frame: the port settings, the adapter ports opened
// at server start, the channels' tags and callbacks, one poll thread per
// opened port, and the OPC UA endpoint. "Status/active" is the frame's.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "opcframe/frame/server_hooks.h"
#include "opcua/endpoint/ua_endpoint.h"
#include "platform/log/log.h"
#include "rs232opc/link/adapter_port.h"
#include "rs232opc/poll/channel_space.h"
#include "rs232opc/settings/port_settings.h"

namespace kelm::rs232 {

class Rs232Server final : public opcframe::ServerHooks {
 public:
  // opener: opens "COMn" (tests hand in their own); endpoint: where to
  // listen instead of the registry setting.
  explicit Rs232Server(AdapterPort::Opener opener = {},
                       std::optional<opcframe::EndpointSetting> endpoint = std::nullopt);
  ~Rs232Server() override;

  void loadConfiguration() override;
  bool prepareServer() override;
  std::vector<int> pollLines() override;
  void pollLine(opcframe::PollLine& line) override;
  opc::Driver driver() override;
  std::size_t tagCount() override;
  bool addTags(opc::Service& service) override;
  bool registerClassObject(opc::ClassFactory& factory, const std::shared_ptr<opc::Service>& service,
                           std::optional<int> listeningSocket) override;
  void revokeClassObject() override;
  void releaseLines() override;
  int runWindow(opcframe::ServerFrame& frame, bool serverMode) override;

  // Configuration mode's window over the settings read at start (the
  // program sets it when there is a display); without one the frame shows
  // its text.
  using ConfigurationWindow = std::function<int(const Settings& settings)>;
  void setConfigurationWindow(ConfigurationWindow window) { window_ = std::move(window); }

  // Each channel poll's outcome goes to the log.
  void setTrace(bool on) { trace_ = on; }
  std::uint16_t endpointPort() const { return endpoint_.port(); }
  const Settings& settings() const { return settings_; }

 private:
  ChannelSpace& space();
  log::Log& log();

  AdapterPort::Opener opener_;
  std::optional<opcframe::EndpointSetting> endpointSetting_;
  opcua::UaEndpoint endpoint_;
  Settings settings_;
  bool trace_ = false;
  ConfigurationWindow window_;
  std::once_flag logOpened_;  // poll threads report through the same log
  std::shared_ptr<log::Log> log_;
  // The one lock of all channel records, between poll threads and callbacks.
  std::mutex recordsLock_;
  std::map<int, std::unique_ptr<AdapterPort>> ports_;  // by port number, opened at start
  std::unique_ptr<ChannelSpace> space_;
};

}  // namespace kelm::rs232
