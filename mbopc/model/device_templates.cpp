/*
 * Holds the device templates and copies template subtrees into configuration nodes. find locates a
 * template by its normalized identity. copy_subtree clones a node with its settings and children,
 * and apply_template adds such copies to a bound device. from_template tells saving which nodes
 * came from a template.
 */
#include "mbopc/model/device_templates.h"

#include <algorithm>

#include "mbopc/model/modbus_device.h"
#include "mbopc/model/node_factory.h"

namespace kelm::mbopc {

// The special members are defined here, where modbus_device is a complete type, so the vector of
// unique_ptr can destroy its elements.
device_templates::device_templates() = default;
device_templates::~device_templates() = default;
device_templates::device_templates(device_templates&&) noexcept = default;
device_templates& device_templates::operator=(device_templates&&) noexcept = default;

void device_templates::add(std::unique_ptr<modbus_device> device) {
  // A null device is ignored, so every stored pointer is non-null.
  if (device) templates_.push_back(std::move(device));
}

const modbus_device* device_templates::find(std::string_view obj_id) const {
  const auto wanted = normalized_obj_id(obj_id);
  // An identity that fails to normalize, or the zero identity, matches nothing.
  if (!wanted || is_zero_obj_id(*wanted)) return nullptr;
  for (const auto& t : templates_) {
    if (t->obj_id == *wanted) return t.get();
  }
  return nullptr;
}

namespace {

// Copies `from`'s children below `to`; a name taken there is replaced.
void copy_children(const config_node& from, config_node& to) {
  for (const auto& child : from.children()) {
    std::unique_ptr<config_node> copy = copy_subtree(*child);
    if (!copy) continue;
    // The check runs before the copy is added, so it sees only the names already present under to.
    const bool taken = std::any_of(to.children().begin(), to.children().end(),
                                   [&](const auto& c) { return c->name() == copy->name(); });
    config_node* added = to.add_child(std::move(copy));
    if (added && taken) {
      // A clashing group or other node takes a fresh name from to's own name generators.
      added->set_name(added->is_group() ? to.make_group_name() : to.make_child_name());
    }
  }
}

}  // namespace

std::unique_ptr<config_node> copy_subtree(const config_node& node) {
  std::unique_ptr<config_node> copy = make_node(node.type_name());
  if (!copy) return nullptr;
  // The source node's name is recorded as the copy's template name.
  copy->set_template_name(node.name());
  node.copy_settings_to(*copy);
  // Counters, protection and identity are copied along with the settings, so the copy keeps the
  // identity that from_template checks.
  copy->last_child = node.last_child;
  copy->last_group = node.last_group;
  copy->protection = node.protection;
  copy->obj_id = node.obj_id;
  copy_children(node, *copy);
  return copy;
}

void apply_template(const config_node& device_template, config_node& node) {
  copy_children(device_template, node);
}

bool from_template(const config_node& node) {
  if (is_zero_obj_id(node.obj_id)) return false;
  // The walk covers every ancestor, so variables inside a group below a device count as well.
  for (const config_node* p = node.parent(); p; p = p->parent()) {
    if (p->type_name() == "modbusDevice") return true;
  }
  return false;
}

}  // namespace kelm::mbopc
