#pragma once
// The configuration window's rules without any widget: what the add and
// delete buttons say and do for a selection, adding ports, devices, groups
// and variables, deleting, the clipboard (copy, cut, paste), duplicating a
// variable, and the choices the settings pages offer. The tree belongs to
// the caller; the editor changes it and remembers that it did.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mbopc/modbus/com_ports.h"
#include "mbopc/model/config_node.h"
#include "mbopc/model/modbus_device.h"
#include "mbopc/model/modbus_variable.h"
#include "mbopc/model/ser_port.h"

namespace kelm::mbopc {

enum class node_kind { none, root, port, device, group, variable };
node_kind kind_of(const config_node* node);

// The add and delete buttons and the page title for a selection.
struct selection_actions {
  std::string add_caption;
  std::string delete_caption;
  std::string page_title;
  bool add_shown = false;
  bool delete_shown = false;
};

// Whether the port's COM number exists on this computer.
bool com_present(const com_port_table& table, int number);
bool any_com_free(const com_port_table& table);

selection_actions actions_for(const config_node* selected, const com_port_table& table);

// The question asked before `node` is deleted.
std::string delete_question(const config_node& node);

// The COM ports a port may switch to: the free ones and its own, in number
// order; absent ones are labelled "COM3 (нет)".
struct com_choice {
  int number = 0;
  std::string label;
};
std::vector<com_choice> port_choices(const com_port_table& table, int own_number);

// Only the hexadecimal digits of `text`.
std::string hex_digits_only(std::string_view text);

// What the duplicate dialog asks for.
struct duplicate_request {
  int read_start = 0;
  int read_step = 1;
  int write_start = 0;
  int write_step = 1;
  std::string start_name = "var1";
  int name_step = 1;
  int copies = 1;
};

class config_editor {
 public:
  config_editor(config_node& root, com_port_table& table, load_context context);

  config_node& root() { return root_; }
  com_port_table& com_table() { return table_; }
  const load_context& context() const { return context_; }

  bool changed() const { return changed_; }
  void set_changed(bool changed) { changed_ = changed; }

  // Each returns the new node, or nullptr (nothing changed) with `error`
  // set when the user must be told why.
  ser_port* add_port();
  modbus_device* add_device(config_node* selected, std::string& error);
  modbus_variable* add_variable(config_node* selected);
  config_node* add_group(config_node* selected);
  modbus_device* add_template_device(config_node* selected, const modbus_device& model,
                                     std::string& error);

  // Deletes the node and its subtree; the node to select next (the next
  // sibling, else the previous, else the parent; nullptr for the root).
  config_node* remove(config_node& node);

  void copy(const config_node& node);
  void cut(config_node& node);
  // Forgets the node marked for moving (before the tree is replaced).
  void cut_cancel() { cut_ = nullptr; }
  // What paste would insert, or nullptr.
  const config_node* clipboard() const;
  // Whether pasting on `target` would be accepted.
  bool can_paste(const config_node* target) const;
  config_node* paste(config_node* target, std::string& error);

  // Appends the copies to the variable's device; an empty result with
  // `error` set when a check fails.
  std::vector<modbus_variable*> duplicate(const modbus_variable& source,
                                          const duplicate_request& request, std::string& error);

 private:
  config_node* paste_target(config_node* target, const config_node& source) const;
  bool cut_inside(const config_node& node) const;

  config_node& root_;
  com_port_table& table_;
  load_context context_;
  bool changed_ = false;
  std::unique_ptr<config_node> copied_;
  config_node* cut_ = nullptr;
};

// The port a node lies on (itself for a port).
ser_port* port_of(config_node* node);
// The device a node lies in (itself for a device).
modbus_device* device_of(config_node* node);

}  // namespace kelm::mbopc
