#include "mbopc/model/node_factory.h"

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
  return nullptr;
}

void load_children(config_node& root, const node_storage& from, const load_context& context,
                   const load_problem& problem) {
  const auto report = [&](std::string_view type, std::string_view reason) {
    if (problem) problem(root, type, reason);
  };
  for (std::size_t i = 0; i < from.child_count(); ++i) {
    const std::unique_ptr<node_storage> location = from.open_child(i);
    if (!location) continue;
    const std::string type = location->read_text("type").value_or("");
    std::unique_ptr<config_node> node = make_node(type);
    if (!node || !root.may_have_child(type)) {
      report(type, "unknown or misplaced node type");
      continue;
    }
    // The parent link is needed while loading (a device's port, a name's
    // siblings), so the node joins first and leaves again on failure.
    config_node* child = root.add_child(std::move(node));
    if (!child->load(*location, context)) {
      report(type, "missing or invalid values");
      root.remove_child(child);
      continue;
    }
    load_children(*child, *location, context, problem);
  }
}

void save_tree(const config_node& node, node_storage& to) {
  node.save(to);
  for (const auto& child : node.children()) {
    std::unique_ptr<node_storage> location = to.add_child();
    if (location) save_tree(*child, *location);
  }
  to.write_number("chCnt", static_cast<std::int64_t>(node.children().size()));
}

void prepare_runtime(config_node& root, const std::function<void(const std::string&)>& log) {
  for (const auto& child : root.children()) {
    if (auto* device = dynamic_cast<modbus_device*>(child.get())) {
      device->prepare_codec();
      if (log) {
        log(device->enable_grouping != 0
                ? device->display_name() +
                      " - групповое чтение переменных разрешено, макс.количество регистров " +
                      std::to_string(device->max_op_regs) + "\r\n"
                : device->display_name() + " - групповое чтение переменных запрещено\r\n");
      }
    }
    if (auto* variable = dynamic_cast<modbus_variable*>(child.get())) variable->prepare_runtime();
    prepare_runtime(*child, log);
  }
}

}  // namespace kelm::mbopc
