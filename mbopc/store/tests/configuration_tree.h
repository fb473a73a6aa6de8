#pragma once
// A configuration tree for the stored-form tests: two ports, a device with
// a group, a device bound to a template with a variable of its own.
#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/device_templates.h"
#include "mbopc/model/node_factory.h"
#include "mbopc/model/tests/stored_tree.h"
#include "mbopc/store/device_template_files.h"
#include "mbopc/store/mbc_configuration.h"

namespace kelm::mbopc::test {

inline constexpr const char* kBoundTemplateId = "D2F06B18-3E9C-4A75-B0C4-1E8F5A2D7C69";

inline void build_sample_tree(config_node& root, const load_context& context) {
  memory_storage stored;
  memory_storage& com1 = stored_node(stored, "serPort", "COM1");
  com1.write_number("baud", 19200);
  com1.write_number("period", 250);
  memory_storage& meter = stored_node(com1, "modbusDevice", "meter");
  meter.write_text("description", "Счётчик «A» & <B>");
  meter.write_number("address", 5);
  meter.write_number("proto", 1);
  meter.write_number("lastCh", 3);
  stored_variable(meter, "power", 6, 3, 100, 16).write_number("order", 0);
  memory_storage& group = stored_node(meter, "modbusVarGroup", "group1");
  group.write_number("ro", 2);
  stored_variable(group, "energy", 7, 4, 200).write_number("sgn", 0);
  memory_storage& com2 = stored_node(stored, "serPort", "COM2");
  memory_storage& bound = stored_node(com2, "modbusDevice", "dv");
  bound.write_number("address", 9);
  bound.write_text("objId", kBoundTemplateId);
  stored_variable(bound, "extra", 2, 3, 60);
  load_children(root, stored, context);
}

// The sample tree with the built-in templates to bind to; COM1..COM4 exist.
struct sample_configuration {
  sample_configuration() {
    for (auto& t : builtin_device_templates()) templates.add(std::move(t));
    context.com_table = &coms;
    context.templates = &templates;
    build_sample_tree(tree, context);
  }
  com_port_table coms{{1, 2, 3, 4}};
  device_templates templates;
  load_context context;
  config_node tree;
};

// Everything a stored form keeps, comparable.
inline std::vector<mbc_record> stored_form(const config_node& root) {
  return configuration_records(root);
}

}  // namespace kelm::mbopc::test
