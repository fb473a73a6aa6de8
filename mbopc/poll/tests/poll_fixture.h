/*
 * Builds a test port COM1 under a root node, with devices and variables added in code. start
 * prepares the tree, opens a serio line whose opener attaches a Modbus simulator to an in-memory
 * serial port, and creates a port_poller whose hooks read polling and record published items. The
 * log is set serving with no sink, so lines stay in its waiting queue, where logged searches them.
 * The poller is declared last, so it is destroyed before the port, log and clock it refers to.
 */
#pragma once
// A port with devices and variables built in code, on an in-memory line to
// the Modbus simulator, on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/modbus/serio.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/node_factory.h"
#include "mbopc/model/ser_port.h"
#include "mbopc/poll/port_poller.h"
#include "platform/serial/memory_port.h"
#include "platform/sysobj/virtual_clock.h"
#include "sim/modbus/modbus_sim.h"

namespace kelm::mbopc::test {

using sim::modbus_sim_device;
using sim::modbus_sim_options;
using sim::parse_modbus_sim_options;

class PollFixture : public ::testing::Test {
 protected:
  PollFixture() {
    port = static_cast<ser_port*>(root.add_child(make_node("serPort")));
    memory_storage stored;
    stored.write_text("name", "COM1");
    stored.write_number("baud", 19200);
    load_context context;
    context.com_table = &coms;
    context.server_mode = true;
    port->load(stored, context);
    log.set_serving(true);
  }

  // Named "dev" plus the address, so address 1 becomes dev1 in item paths.
  modbus_device* add_device(int address, config_node* under = nullptr) {
    auto* d =
        static_cast<modbus_device*>((under ? under : port)->add_child(make_node("modbusDevice")));
    d->set_name("dev" + std::to_string(address));
    d->address = address;
    d->delay = 0;
    return d;
  }

  modbus_variable* add_variable(config_node* parent, int dtype, int read_func, int read_offset,
                                int write_func = -1, int write_offset = 0) {
    auto* v = static_cast<modbus_variable*>(parent->add_child(make_node("modbusVariable")));
    // Names come from the parent in order, giving var1, var2 and so on for each parent.
    v->set_name(parent->make_child_name());
    v->dtype = dtype;
    v->read_func = read_func;
    v->read_offset = read_offset;
    v->write_func = write_func;
    v->write_offset = write_offset;
    return v;
  }

  // Prepares the tree, opens the line to the simulator and activates
  // every readable variable.
  void start(const std::string& sim_options, bool activate = true) {
    prepare_runtime(root);
    // The opener runs when open is called with a device name, here COM1.
    port->line = std::make_unique<serio>(clock, [this, sim_options](std::string_view device) {
      serial::OpenResult r;
      auto p = std::make_unique<serial::MemoryPort>(clock, std::string(device));
      modbus_sim_options options;
      std::string error;
      EXPECT_TRUE(parse_modbus_sim_options(sim_options, options, error)) << error;
      auto d = std::make_unique<modbus_sim_device>(options);
      // The simulator pointer is set only when the line opens the port, so sim is null before
      // start.
      sim = d.get();
      p->attach(std::move(d));
      r.status = serial::Status::Ok;
      r.port = std::move(p);
      return r;
    });
    ASSERT_TRUE(port->line->open("COM1"));
    port->started = true;
    // Passing false leaves every variable inactive, as the opc_items tests do so they can activate
    // through the toolkit.
    if (activate) activate_all(*port);
    poller = std::make_unique<port_poller>(*port, log, clock,
                                           poll_hooks{[this] { return polling; },
                                                      [this](modbus_variable& v) {
                                                        published.push_back({v.path(), v.quality});
                                                      }});
  }

  void activate_all(config_node& node) {
    for (const auto& child : node.children()) {
      if (auto* v = dynamic_cast<modbus_variable*>(child.get());
          v && (v->access() & opc::kAccessRead)) {
        // Same rule as opc_items::activate, but only for readable variables: a device counts each
        // variable once.
        if (v->active++ == 0) ++v->device()->active_variables;
      }
      activate_all(*child);
    }
  }

  // The simulator's requests as "slave:function:start:count".
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& r : sim->requests())
      out.push_back(std::to_string(r.slave) + ":" + std::to_string(r.function) + ":" +
                    std::to_string(r.start) + ":" + std::to_string(r.count));
    return out;
  }

  bool logged(const std::string& part) const {
    for (const auto& line : log.waiting())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  struct published_value {
    std::string item;
    opc::Quality quality;
  };

  sysobj::VirtualClock clock;
  com_port_table coms{{1, 2}};
  config_node root;
  ser_port* port = nullptr;
  modbus_sim_device* sim = nullptr;
  program_log log;
  bool polling = true;
  std::vector<published_value> published;
  std::unique_ptr<port_poller> poller;
};

}  // namespace kelm::mbopc::test
