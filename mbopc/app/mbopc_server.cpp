#include "mbopc/app/mbopc_server.h"

#include "mbopc/app/mbopc_profile.h"
#include "mbopc/model/ser_port.h"
#include "mbopc/poll/variable_exchange.h"
#include "mbopc/store/device_template_files.h"
#include "mbopc/store/registry_configuration.h"
#include "opcframe/frame/server_frame.h"
#include "platform/log/log.h"

namespace kelm::mbopc {

MbopcServer::MbopcServer(server_options options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : sysobj::systemClock()) {
  // Without a given store the registry configuration is used, so options_.store is never null
  // after construction.
  if (!options_.store) options_.store = std::make_unique<registry_configuration>();
  log_.set_serving(options_.server_mode);
  // Without the log window the lines go to the program's log (standard
  // error when headless).
  auto sink = log::Log::open(mbopcProfile().logName, log::kDebug);
  log_.set_sink([sink](const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    sink->write(log::kInfo, "%s", text.c_str());
  });
}

MbopcServer::~MbopcServer() = default;

void MbopcServer::loadConfiguration() {
  // Reloading starts from an empty tree, so a second call does not duplicate ports or devices.
  root_.clear_children();
  // Bound devices take their variables from the templates; engineer mode
  // (and with it the built-in templates) is never on while serving.
  templates_ = load_device_templates(
      options_.templates_folder.empty() ? program_templates_folder() : options_.templates_folder,
      options_.engineer_mode && !options_.server_mode);
  load_context context;
  context.server_mode = options_.server_mode;
  context.templates = &templates_;
  // A failed load is only logged; loading goes on rather than failing.
  if (!options_.store->load(root_, context)) {
    log_.write("конфигурация не найдена, серверу нечего опрашивать\r\n");
  }
  // Only the registry store reports problems; other stores skip this step.
  if (auto* stored = dynamic_cast<registry_configuration*>(options_.store.get())) {
    for (const std::string& problem : stored->problems()) {
      log_.write("конфигурация: %s\r\n", problem.c_str());
    }
  }
  // Run-time objects exist only while serving.
  if (options_.server_mode) {
    prepare_runtime(root_, [this](const std::string& line) { log_.write_text(line); });
  }
}

int MbopcServer::runWindow(opcframe::ServerFrame& frame, bool serverMode) {
  // In configuration mode the given window function replaces the frame's own window; in every
  // other case the base class handles it.
  if (!serverMode && options_.configuration_window) return options_.configuration_window();
  return ServerHooks::runWindow(frame, serverMode);
}

opc::Driver MbopcServer::driver() {
  // items_ is created on first use by driver, tagCount or addTags, always over the same root_ and
  // log_.
  if (!items_) items_ = std::make_unique<opc_items>(root_, log_);
  return items_->driver();
}

std::size_t MbopcServer::tagCount() {
  if (!items_) items_ = std::make_unique<opc_items>(root_, log_);
  return items_->item_count();
}

void MbopcServer::open_ports() {
  for (const auto& child : root_.children()) {
    auto* port = dynamic_cast<ser_port*>(child.get());
    if (!port) continue;
    // Each call gives every ser_port a new serio, which replaces any earlier one.
    port->line = std::make_unique<serio>(clock_, options_.opener);
    port->line->set_log([this](std::string_view line) { log_.write_text(line); });
    // A port is started only when it opens and its line control is set; set_line_control is not
    // tried if open fails.
    port->started = port->line->open(port->name()) && port->line->set_line_control(port->atype);
    if (!port->started) {
      log_.write("opcport(%s): порт не открыт, его переменные вне работы\r\n",
                 port->name().c_str());
    }
  }
}

bool MbopcServer::addTags(opc::Service& service) {
  open_ports();
  if (!items_) items_ = std::make_unique<opc_items>(root_, log_);
  if (!items_->add_tags(service)) return false;
  items_->on_port_activated = [this](ser_port& port) {
    // Pollers are keyed by COM number minus one, so activating COM3 resumes the poller under key
    // 2.
    const auto it = pollers_.find(port.com_number() - 1);
    if (it != pollers_.end()) it->second->resume();
  };
  items_->write_now = [this](modbus_variable& v) {
    if (modbus_device* device = v.device()) {
      // A variable without a device or a port is not written.
      if (ser_port* port = port_of(v)) write_value(v, *device, *port, log_);
    }
  };
  for (const auto& child : root_.children()) {
    auto* port = dynamic_cast<ser_port*>(child.get());
    // Ports that failed to open or have no items get no poller, and so no poll line.
    if (!port || !port->started || port->item_count == 0) continue;
    poll_hooks hooks;
    opc_items* items = items_.get();
    hooks.publish = [items](modbus_variable& v) { items->publish(v); };
    pollers_[port->com_number() - 1] =
        std::make_unique<port_poller>(*port, log_, clock_, std::move(hooks));
  }
  return true;
}

std::vector<int> MbopcServer::pollLines() {
  std::vector<int> lines;
  for (const auto& [index, poller] : pollers_) lines.push_back(index);
  // kStatusThread is always added last, so the status line exists even when there are no pollers.
  lines.push_back(kStatusThread);
  return lines;
}

// While a client watches "Status/active" it is published every 500 ms with
// the switch's current state.
void MbopcServer::publishStatus(opcframe::PollLine& line) {
  opcframe::ServerFrame& frame = line.frame();
  // The loop ends once the stop event reports set; each 500 ms timeout runs one round.
  while (!line.stopEvent().waitFor(std::chrono::milliseconds(500))) {
    // Nothing is published while no client watches the status tag or while there is no service
    // yet.
    if (!frame.statusActive()) continue;
    const auto service = frame.service();
    if (!service) continue;
    const FileTime now = fileTimeNow();
    const opc::TagValue record{Variant::boolean(frame.pollingEnabled()), now, S_OK,
                               opc::kQualityGood, frame.statusTag()};
    opc::loCacheUpdate(*service, std::span(&record, 1), now);
  }
}

void MbopcServer::pollLine(opcframe::PollLine& line) {
  if (line.index() == kStatusThread) {
    publishStatus(line);
    return;
  }
  const auto it = pollers_.find(line.index());
  // An index without a poller returns at once and ends that line.
  if (it == pollers_.end()) return;
  opcframe::ServerFrame& frame = line.frame();
  port_poller& poller = *it->second;
  // The poller reads the frame's polling switch through this callback instead of a copied value.
  poller.set_polling_enabled([&frame] { return frame.pollingEnabled(); });
  poller.run(line.stopEvent());
}

bool MbopcServer::registerClassObject(opc::ClassFactory& factory,
                                      const std::shared_ptr<opc::Service>& service,
                                      std::optional<int> listeningSocket) {
  (void)service;
  // On failure the endpoint's error is logged and false goes back to the frame.
  if (endpoint_.start(factory, mbopcProfile(), listeningSocket, options_.endpoint)) return true;
  log_.write("%s\r\n", endpoint_.error().c_str());
  return false;
}

void MbopcServer::revokeClassObject() {
  endpoint_.stop();
}

void MbopcServer::releaseLines() {
  // The pollers are destroyed before the lines they use are closed; each closed port is then
  // marked as not started.
  pollers_.clear();
  for (const auto& child : root_.children()) {
    if (auto* port = dynamic_cast<ser_port*>(child.get()); port && port->line) {
      port->line->close();
      port->started = false;
    }
  }
}

}  // namespace kelm::mbopc
