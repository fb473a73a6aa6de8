#pragma once
// The configuration tree as the toolkit's item space: every prepared
// variable with access rights is an item named by its path, and the
// toolkit's write, activation and conversion callbacks reach the variables
// through it. Values travel to the cache with publish().
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "mbopc/model/config_node.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/ser_port.h"
#include "mbopc/poll/program_log.h"
#include "opcframe/toolkit/toolkit.h"

namespace kelm::mbopc {

class opc_items {
 public:
  // `write_now` sends a write at once when the variable's port did not
  // start (nobody else would).
  opc_items(config_node& root, program_log& log);

  // Variables that become items.
  std::size_t item_count() const;
  // Adds the items, depth first per port, and counts them per port; false
  // when the toolkit refuses one.
  bool add_tags(opc::Service& service);
  // The callbacks for the driver record.
  opc::Driver driver();

  // The variable's OPC state to the cache.
  void publish(modbus_variable& variable);

  // Called (once per port) when the first of a started port's variables is
  // activated: its poll loop may run.
  std::function<void(ser_port&)> on_port_activated;
  // Sends a write in the caller's thread (ports that did not start).
  std::function<void(modbus_variable&)> write_now;

  modbus_variable* variable(opc::TagIndex tag) const;

 private:
  void activate(const std::vector<opc::TagIndex>& tags);
  void deactivate(const std::vector<opc::TagIndex>& tags);
  int write(std::span<const opc::TagIndex> tags, std::span<const Variant> values,
            std::span<HRESULT> errors);
  void publish_record(opc::TagValue record);

  config_node& root_;
  program_log& log_;
  opc::Service* service_ = nullptr;
  std::mutex driver_lock_;  // the callbacks, one at a time
  mutable std::mutex lookup_lock_;
  std::map<opc::TagIndex, modbus_variable*> items_;
  std::set<opc::TagIndex> active_;
  std::set<const ser_port*> resumed_;
};

// The port a variable is on.
ser_port* port_of(const config_node& node);

}  // namespace kelm::mbopc
