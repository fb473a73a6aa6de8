/*
 * Runs one port's polling loop. run waits until the port is resumed or stopped, then repeats
 * run_cycle one period apart until the stop event is set or request_stop is called. Each cycle
 * walks the port's devices in order and skips those with no active variable or whose line setup
 * fails. For the rest, visit recurses through groups to read and publish watched variables and to
 * hand writable ones to write_value.
 */
#include "mbopc/poll/port_poller.h"

#include <chrono>

#include "mbopc/model/modbus_device.h"
#include "mbopc/poll/variable_exchange.h"
#include "platform/sysobj/clock_wait.h"

namespace kelm::mbopc {

port_poller::port_poller(ser_port& port, program_log& log, sysobj::Clock& clock, poll_hooks hooks)
    : port_(port), log_(log), clock_(clock), hooks_(std::move(hooks)) {}

void port_poller::run_cycle() {
  const auto t0 = clock_.now();
  // A missing hook counts as enabled; disabled cycles still log their time, which reads 0 on the
  // virtual clock.
  if (!hooks_.polling_enabled || hooks_.polling_enabled()) {
    for (const auto& child : port_.children()) {
      auto* device = dynamic_cast<modbus_device*>(child.get());
      if (!device) continue;
      {
        std::lock_guard lock(device->device_lock);
        if (device->active_variables == 0) continue;
      }
      ++device->cycle;
      if (!port_.line || !apply_to_port(*device, port_, *port_.line)) continue;
      for (const auto& node : device->children()) {
        visit(*node, *device);
        if (should_stop()) break;
      }
      if (should_stop()) break;
    }
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - t0).count();
  log_.write("opcport(%s): опрос приборов занял %u (+-10) мс\r\n", port_.name().c_str(),
             static_cast<unsigned>(elapsed));
}

void port_poller::visit(config_node& node, modbus_device& device) {
  if (node.is_group()) {
    for (const auto& child : node.children()) visit(*child, device);
    return;
  }
  auto* variable = dynamic_cast<modbus_variable*>(&node);
  if (!variable || !variable->prepared()) return;
  int active = 0;
  {
    std::lock_guard lock(device.device_lock);
    active = variable->active;
  }
  if ((variable->access() & opc::kAccessRead) != 0 && active > 0) {
    read_value(*variable, device, port_, log_);
    if (hooks_.publish) hooks_.publish(*variable);
  }
  // Writes are tried on every visit, whatever the variable's own activation count.
  if ((variable->access() & opc::kAccessWrite) != 0) write_value(*variable, device, port_, log_);
}

bool port_poller::should_stop() const {
  return stopping_ || (stop_ && stop_->isSet());
}

void port_poller::run(sysobj::Event& stop) {
  stop_ = &stop;
  for (;;) {
    // Index 0 is the stop event and 1 the resume; a timeout just waits again.
    const auto which = sysobj::Event::waitAny(stop, resumed_, std::chrono::hours(1));
    if (which == 0) return;
    if (which == 1) break;
  }
  while (!should_stop()) {
    const auto t0 = clock_.now();
    run_cycle();
    const auto elapsed = clock_.now() - t0;
    // For example, a 1000 ms period and a 30 ms cycle leave a 970 ms pause; a cycle at or over the
    // period gets 10 ms.
    auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::milliseconds(port_.period)) -
                elapsed;
    if (rest <= std::chrono::nanoseconds::zero()) rest = std::chrono::milliseconds(10);
    if (sysobj::waitForStop(clock_, stop, rest)) return;
  }
}

}  // namespace kelm::mbopc
