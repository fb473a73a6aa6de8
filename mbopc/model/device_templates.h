#pragma once
// Device templates: ready-made devices whose variables a device bound to
// one (by the template's identity) takes whenever it is loaded. Templates
// are never part of the configuration; bound devices store only their own
// values and the identity.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mbopc/model/config_node.h"

namespace kelm::mbopc {

class modbus_device;

class device_templates {
 public:
  device_templates();
  ~device_templates();
  device_templates(device_templates&&) noexcept;
  device_templates& operator=(device_templates&&) noexcept;

  void add(std::unique_ptr<modbus_device> device);
  // The template with this identity; nullptr for the zero identity or when
  // there is none.
  const modbus_device* find(std::string_view obj_id) const;
  const std::vector<std::unique_ptr<modbus_device>>& all() const { return templates_; }

 private:
  std::vector<std::unique_ptr<modbus_device>> templates_;
};

// A copy of `node` and its subtree: names, counters, settings, protection
// flags and identities. nullptr when a kind cannot be made.
std::unique_ptr<config_node> copy_subtree(const config_node& node);

// Adds copies of the template's children to `node`, renaming any whose
// name is already taken there.
void apply_template(const config_node& device_template, config_node& node);

// Whether a node comes from its device's template: it has an identity and
// lies below a device. Such nodes are never stored.
bool from_template(const config_node& node);

}  // namespace kelm::mbopc
