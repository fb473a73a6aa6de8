#pragma once
// rs485opc on the server frame: its configuration from the registry, one
// poll thread per used line running the poll engine, "Status/active" (kept
// by the frame) and the instruments' tags; the window comes later.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "opcframe/frame/server_hooks.h"
#include "opcua/endpoint/ua_endpoint.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial_port.h"
#include "rs485opc/config/driver_config.h"
#include "rs485opc/poll/output_sink.h"
#include "rs485opc/tags/tag_space.h"

namespace kelm::rs485 {

// Opens a line's port ("COM1" for line 0); tests hand in their own.
using LinePortOpener = std::function<serial::OpenResult(const std::string& name)>;

class Rs485Server final : public opcframe::ServerHooks {
 public:
  // endpoint: where to listen instead of the registry setting (tests).
  explicit Rs485Server(LinePortOpener opener = {},
                       std::optional<opcframe::EndpointSetting> endpoint = std::nullopt);

  void loadConfiguration() override;
  std::vector<int> pollLines() override;
  void pollLine(opcframe::PollLine& line) override;
  void excludeLine(int index) override;
  // The instruments' items, built from the configuration as it stands when
  // the service is created (after lines were excluded). "Status/active" is
  // the frame's.
  opc::Driver driver() override;
  std::size_t tagCount() override;
  bool addTags(opc::Service& service) override;
  // Null before server mode created the service.
  TagSpace* tagSpace() { return tags_.get(); }

  // The OPC UA endpoint stands for the registered class object.
  bool registerClassObject(opc::ClassFactory& factory, const std::shared_ptr<opc::Service>& service,
                           std::optional<int> listeningSocket) override;
  void revokeClassObject() override;
  std::uint16_t endpointPort() const { return endpoint_.port(); }

  // The poll threads' output lines (exchanges, port failures, line errors,
  // cycle times) reach the log only when traced.
  void setTrace(bool on) { trace_ = on; }
  // Where the output lines go instead (the server window's channel); set
  // before the frame runs.
  void setOutputSink(std::unique_ptr<OutputSink> sink) {
    std::lock_guard lock(mutex_);
    output_ = std::move(sink);
  }
  // The position marker of a line's poll thread (0-based line index).
  int pollPosition(int index) const;

  _DriverCfg configuration() const;
  // A poll thread changed its line's speed: the saved configuration follows.
  // Saves of several lines never overwrite each other's changes.
  void saveLineSpeed(int index, int speedIndex);
  // Where the configuration is saved (the registry; tests hand in their own).
  using ConfigurationSaver = std::function<registry::Status(const _DriverCfg&)>;
  void setConfigurationSaver(ConfigurationSaver saver) { saver_ = std::move(saver); }
  registry::Status lastLoad() const { return loadStatus_; }

  // The program's window. A runner given here is asked first; when it
  // returns nothing the frame's default applies (server mode waits for the
  // end, configuration mode only says how the server is started).
  using WindowRunner =
      std::function<std::optional<int>(opcframe::ServerFrame& frame, bool serverMode)>;
  void setWindowRunner(WindowRunner runner) { window_ = std::move(runner); }
  int runWindow(opcframe::ServerFrame& frame, bool serverMode) override;

 private:
  TagSpace& tags();
  OutputSink& output();
  // Changes the configuration and saves the result, one change at a time.
  void saveChanged(const std::function<void(_DriverCfg&)>& change);
  static std::pair<int, int> readMagic(int lineIndex);
  static void writeMagic(int lineIndex, int magic1, int magic2);

  LinePortOpener opener_;
  std::optional<opcframe::EndpointSetting> endpointSetting_;
  opcua::UaEndpoint endpoint_;
  ConfigurationSaver saver_;
  WindowRunner window_;
  std::mutex saveMutex_;  // taken before mutex_, held through a save
  mutable std::mutex mutex_;
  _DriverCfg cfg_;
  std::mutex tagsMutex_;  // poll threads and the frame ask for the item space
  std::unique_ptr<TagSpace> tags_;
  std::unique_ptr<OutputSink> output_;
  std::array<std::atomic<int>, kLineCount> positions_{};
  std::atomic<opc::Service*> service_{nullptr};
  bool trace_ = false;
  registry::Status loadStatus_ = registry::Status::Success;
};

}  // namespace kelm::rs485
