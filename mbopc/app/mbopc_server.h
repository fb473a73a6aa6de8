#pragma once
// mbopc on the server frame: the configuration tree from its store, in
// server mode prepared with its run-time objects; one poll loop per port
// that opened and has items, the tree's items in the toolkit, and the OPC
// UA endpoint standing for the class object.
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "mbopc/modbus/serio.h"
#include "mbopc/model/device_templates.h"
#include "mbopc/model/node_factory.h"
#include "mbopc/poll/opc_items.h"
#include "mbopc/poll/port_poller.h"
#include "mbopc/poll/program_log.h"
#include "opcframe/frame/server_hooks.h"
#include "opcua/endpoint/ua_endpoint.h"

namespace kelm::mbopc {

struct server_options {
  bool server_mode = false;
  // Where the tree comes from; nullptr: the registry's working copy.
  std::unique_ptr<configuration_store> store;
  // Opens a port by name ("COM1"); empty: the port map.
  serio::port_opener opener;
  std::optional<opcframe::EndpointSetting> endpoint;  // instead of the setting
  sysobj::Clock* clock = nullptr;                     // nullptr: the system clock
  // Folder of the device template files; empty: "devices" next to the
  // program.
  std::string templates_folder;
  // Configuration mode: engineer mode is on (the built-in templates are
  // offered), and the window that edits the tree; none: the frame's text.
  bool engineer_mode = false;
  std::function<int()> configuration_window;
};

class MbopcServer final : public opcframe::ServerHooks {
 public:
  explicit MbopcServer(server_options options);
  ~MbopcServer() override;

  void loadConfiguration() override;
  opc::Driver driver() override;
  std::size_t tagCount() override;
  bool addTags(opc::Service& service) override;
  std::vector<int> pollLines() override;
  void pollLine(opcframe::PollLine& line) override;
  bool registerClassObject(opc::ClassFactory& factory, const std::shared_ptr<opc::Service>& service,
                           std::optional<int> listeningSocket) override;
  void revokeClassObject() override;
  void releaseLines() override;
  int runWindow(opcframe::ServerFrame& frame, bool serverMode) override;

  config_node& tree() { return root_; }
  const device_templates& templates() const { return templates_; }
  program_log& log() { return log_; }
  std::uint16_t endpointPort() const { return endpoint_.port(); }

 private:
  // The frame runs the status publisher as one more line thread.
  static constexpr int kStatusThread = 1000;
  void publishStatus(opcframe::PollLine& line);
  void open_ports();

  server_options options_;
  sysobj::Clock& clock_;
  device_templates templates_;  // before the tree, which may refer to them
  config_node root_;
  program_log log_;
  std::unique_ptr<opc_items> items_;
  std::map<int, std::unique_ptr<port_poller>> pollers_;  // by line index (COM number - 1)
  opcua::UaEndpoint endpoint_;
};

}  // namespace kelm::mbopc
