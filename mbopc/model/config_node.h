#pragma once
// The configuration tree of the Modbus server: the root holds ports, a port
// devices, a device variables and groups, a group variables. Every node
// has a name unique among its siblings, a description, counters for naming
// new children, protection flags and an identity; parents own children.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mbopc/model/node_storage.h"

namespace kelm::mbopc {

class com_port_table;
class device_templates;

// Protection flags ("ro").
inline constexpr int protect_no_children = 1;
inline constexpr int protect_settings = 2;
inline constexpr int protect_delete = 4;
inline constexpr int protect_name = 8;
inline constexpr int protect_template_child = 7;

inline constexpr const char* kZeroObjId = "00000000-0000-0000-0000-000000000000";

// What loading needs besides the stored values.
struct load_context {
  com_port_table* com_table = nullptr;  // nullptr: the program's table
  bool server_mode = false;             // devices take any address
  // Templates that bound devices take their variables from; nullptr: none.
  const device_templates* templates = nullptr;
};

// The identity in its stored form (36 characters, upper case, no braces),
// or nothing when `text` is not a GUID; braces around it are accepted.
std::optional<std::string> normalized_obj_id(std::string_view text);
bool is_zero_obj_id(std::string_view obj_id);

class config_node {
 public:
  config_node() = default;
  virtual ~config_node();
  config_node(const config_node&) = delete;
  config_node& operator=(const config_node&) = delete;

  // The stored type name of the kind ("object" for the root).
  virtual std::string_view type_name() const { return "object"; }
  virtual bool may_have_child(std::string_view type) const;
  virtual std::string_view child_pattern() const { return "obj%u"; }
  virtual bool is_group() const { return false; }
  virtual bool is_variable() const { return false; }

  // The node's own values (common ones and the kind's); false when a
  // mandatory value is missing or invalid.
  virtual bool load(const node_storage& from, const load_context& context);
  // The kind's values first, then the common ones.
  virtual void save(node_storage& to) const;
  // Copies the kind's settings (not name, identity or children).
  virtual void copy_settings_to(config_node& other) const;

  // Whether `name` may name a new child: valid and not taken.
  bool child_name_free(std::string_view name) const;
  // The next free "<pattern>" name (the child counter advances).
  std::string make_child_name();
  // The next free "group%u" name (the group counter advances).
  std::string make_group_name();
  bool set_name(std::string_view name);
  // Device templates also name nodes with dots ("r.oe"); their names are
  // checked that way and still unique.
  bool set_template_name(std::string_view name);
  const std::string& name() const { return name_; }

  std::string description;
  int last_child = 0;
  int last_group = 0;
  int protection = 0;
  std::string obj_id = kZeroObjId;

  config_node* parent() const { return parent_; }
  const std::vector<std::unique_ptr<config_node>>& children() const { return children_; }
  // Adds a child of an allowed type; nullptr otherwise.
  config_node* add_child(std::unique_ptr<config_node> child);
  std::unique_ptr<config_node> remove_child(const config_node* child);
  // Destroys the children, last first.
  void clear_children();

  // The OPC item path: the parent's path, '/', the name; the root has none.
  std::string path() const;

 protected:
  void load_common(const node_storage& from);
  void save_common(node_storage& to) const;

 private:
  std::string name_ = "noname";
  config_node* parent_ = nullptr;
  std::vector<std::unique_ptr<config_node>> children_;
};

// Names: ASCII letters, digits, '-' and '_', not empty.
bool valid_node_name(std::string_view name);
// The same, with '.' allowed as well.
bool valid_template_name(std::string_view name);

}  // namespace kelm::mbopc
