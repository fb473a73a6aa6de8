/*
 * Creates configuration nodes by type name and moves whole trees to and from storage.
 * load_children rebuilds one level of the tree from stored children: it checks type, placement and
 * name, applies a device's template, and recurses. save_tree does the reverse but leaves out nodes
 * that come from templates. prepare_runtime walks the loaded tree in server mode, preparing each
 * device before the variables below it.
 */
#include "mbopc/model/node_factory.h"

#include "mbopc/model/device_templates.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/ser_port.h"

namespace kelm::mbopc {

std::unique_ptr<config_node> make_node(std::string_view type_name) {
  if (type_name == "serPort") return std::make_unique<ser_port>();
  if (type_name == "modbusDevice") return std::make_unique<modbus_device>();
  if (type_name == "modbusVarGroup") return std::make_unique<modbus_var_group>();
  if (type_name == "group") return std::make_unique<group_node>();
  if (type_name == "modbusVariable") return std::make_unique<modbus_variable>();
  // Any other type name, including an empty one, gives nullptr.
  return nullptr;
}

namespace {

// Whether `child`'s name clashes with a sibling's.
bool name_taken_by_sibling(const config_node& parent, const config_node& child) {
  for (const auto& other : parent.children()) {
    if (other.get() != &child && other->name() == child.name()) return true;
  }
  return false;
}

}  // namespace

std::string problem_line(const config_node& parent, std::string_view type,
                         std::string_view reason) {
  // The root has an empty path and is shown as "/".
  return (parent.path().empty() ? std::string("/") : parent.path()) + ": " + std::string(type) +
         ": " + std::string(reason);
}

void load_children(config_node& root, const node_storage& from, const load_context& context,
                   const load_problem& problem) {
  const auto report = [&](std::string_view type, std::string_view reason) {
    // Problems are reported only when a callback is given, and loading goes on either way.
    if (problem) problem(root, type, reason);
  };
  const std::size_t count = from.child_count();
  for (std::size_t i = 0; i < count; ++i) {
    const std::unique_ptr<node_storage> location = from.open_child(i);
    if (!location) continue;
    // A child with no stored type reads as the empty name and is reported as unknown.
    const std::string type = location->read_text("type").value_or("");
    std::unique_ptr<config_node> node = make_node(type);
    if (!node || !root.may_have_child(type)) {
      report(type, "unknown or misplaced node type");
      continue;
    }
    const std::optional<std::string> stored_name = location->read_text("name");
    if (!stored_name) {
      report(type, "no name");
      continue;
    }
    // The parent link is needed while loading (a device's port, a name's
    // siblings), so the node joins first and leaves again on failure.
    config_node* child = root.add_child(std::move(node));
    // A node whose load fails is reported, removed and not recursed into.
    if (!child->load(*location, context)) {
      report(type, "missing or invalid values");
      root.remove_child(child);
      continue;
    }
    // A name the parent does not accept gives way to a new one.
    if (!valid_node_name(*stored_name) || name_taken_by_sibling(root, *child)) {
      child->set_name(child->is_group() ? root.make_group_name() : root.make_child_name());
    }
    // A device bound to a template takes the template's nodes first; when
    // the template is gone it loads without them.
    if (type == "modbusDevice" && context.templates) {
      if (const modbus_device* t = context.templates->find(child->obj_id)) {
        apply_template(*t, *child);
      }
    }
    // The stored subtree loads after the template has been applied.
    load_children(*child, *location, context, problem);
  }
}

void save_tree(const config_node& node, node_storage& to) {
  node.save(to);
  // Only children actually written are counted, so chCnt matches what the storage holds.
  std::int64_t stored = 0;
  for (const auto& child : node.children()) {
    if (from_template(*child)) continue;  // it comes back from the template
    std::unique_ptr<node_storage> location = to.add_child();
    if (!location) continue;
    save_tree(*child, *location);
    ++stored;
  }
  // The count is written after the children, so it leaves out template nodes and children whose
  // location could not be added.
  to.write_number("chCnt", stored);
}

void prepare_runtime(config_node& root, const std::function<void(const std::string&)>& log) {
  for (const auto& child : root.children()) {
    if (auto* device = dynamic_cast<modbus_device*>(child.get())) {
      // The codec follows proto as it was loaded.
      device->prepare_codec();
      if (log) {
        log(device->enable_grouping != 0
                ? device->display_name() +
                      " - групповое чтение переменных разрешено, макс.количество регистров " +
                      std::to_string(device->max_op_regs) + "\r\n"
                : device->display_name() + " - групповое чтение переменных запрещено\r\n");
      }
    }
    // Each node is handled before the recursion into its children, so a device is prepared before
    // the variables below it call into it.
    if (auto* variable = dynamic_cast<modbus_variable*>(child.get())) variable->prepare_runtime();
    prepare_runtime(*child, log);
  }
}

}  // namespace kelm::mbopc
