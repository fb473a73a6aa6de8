#pragma once
// Making nodes by their stored type names, the variable groups, and walking
// a stored tree: loading a whole configuration from its root location and
// saving it back. The stored forms (registry, archive, XML) provide the
// locations; this file does not know any of them.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mbopc/model/config_node.h"

namespace kelm::mbopc {

// The generic group and the device's group of variables.
class group_node : public config_node {
 public:
  std::string_view type_name() const override { return "group"; }
  bool is_group() const override { return true; }
};

class modbus_var_group final : public group_node {
 public:
  std::string_view type_name() const override { return "modbusVarGroup"; }
  bool may_have_child(std::string_view type) const override { return type == "modbusVariable"; }
  std::string_view child_pattern() const override { return "var%u"; }
};

// "serPort", "modbusDevice", "modbusVarGroup", "group", "modbusVariable";
// nullptr for any other name.
std::unique_ptr<config_node> make_node(std::string_view type_name);

// Why a stored node was left out of a loaded tree.
using load_problem =
    std::function<void(const config_node& parent, std::string_view type, std::string_view reason)>;

// One line for a problem: "COM1/dev1: modbusVariable: missing or invalid
// values" ("/" for the root).
std::string problem_line(const config_node& parent, std::string_view type, std::string_view reason);

// Loads the children of `root` from the child locations of `from`, depth
// first. A child whose type is unknown or not allowed there, or whose
// values do not load, is left out (with its subtree) and reported.
void load_children(config_node& root, const node_storage& from, const load_context& context,
                   const load_problem& problem = {});

// Saves the node's values and its subtree into `to`.
void save_tree(const config_node& node, node_storage& to);

// The configuration's stored form, as the program loads it at start and
// saves it from the window.
class configuration_store {
 public:
  virtual ~configuration_store() = default;
  // Fills `root` (empty) with the stored tree; false when nothing could be
  // read at all.
  virtual bool load(config_node& root, const load_context& context) = 0;
  virtual bool save(const config_node& root) = 0;
};

// Server mode: prepares every device's codec and every variable's value
// holder and operations, in tree order (the order decides grouping); each
// device's grouping line goes to `log`.
void prepare_runtime(config_node& root, const std::function<void(const std::string&)>& log = {});

}  // namespace kelm::mbopc
