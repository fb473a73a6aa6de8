#pragma once
// The poll loop of one port: each cycle visits the port's devices in order
// (those with active variables), reads the variables clients watch, sends
// the writes clients queued, and publishes every read variable; then it
// sleeps the rest of the port's period. The loop waits until the first of
// the port's variables is activated.
#include <atomic>
#include <functional>

#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/ser_port.h"
#include "mbopc/poll/program_log.h"
#include "platform/sysobj/clock.h"
#include "platform/sysobj/event.h"

namespace kelm::mbopc {

struct poll_hooks {
  // "Status/active": false keeps the cycle and its log line but sends nothing.
  std::function<bool()> polling_enabled;
  // Hands a variable's value, time and quality to the toolkit cache.
  std::function<void(modbus_variable&)> publish;
};

class port_poller {
 public:
  port_poller(ser_port& port, program_log& log, sysobj::Clock& clock, poll_hooks hooks);

  // One pass over the devices.
  void run_cycle();
  // The loop, until `stop` is set: waits to be resumed first.
  void run(sysobj::Event& stop);
  // The first activation of one of the port's variables lets the loop run.
  void resume() { resumed_.set(); }
  bool resumed() const { return resumed_.isSet(); }
  void request_stop() { stopping_ = true; }
  // Before run(): where "Status/active" is read.
  void set_polling_enabled(std::function<bool()> enabled) {
    hooks_.polling_enabled = std::move(enabled);
  }

  ser_port& port() { return port_; }

 private:
  void visit(config_node& node, modbus_device& device);
  bool should_stop() const;

  ser_port& port_;
  program_log& log_;
  sysobj::Clock& clock_;
  poll_hooks hooks_;
  sysobj::Event resumed_{sysobj::Event::Reset::Manual};
  std::atomic<bool> stopping_{false};
  sysobj::Event* stop_ = nullptr;  // while run() runs
};

}  // namespace kelm::mbopc
