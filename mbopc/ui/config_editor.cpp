/*
 * Provides the editing operations behind the configuration tree view. The free functions classify
 * a node, walk up to its port or device, and derive the allowed actions and labels from protection
 * bits and the COM table. `config_editor` holds the root, the COM table and a load context forced
 * onto that table, and each method that changes the tree sets `changed_`. The clipboard is either
 * `cut_`, a pointer into the tree that is moved on paste, or `copied_`, an owned copy that is
 * copied again on each paste; setting one clears the other. Devices keep their identity and take
 * the lowest free address on their port, while pasted or duplicated groups and variables become
 * the user's own.
 */
#include "mbopc/ui/config_editor.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "mbopc/model/device_templates.h"
#include "mbopc/model/node_factory.h"
#include "mbopc/ui/window_texts.h"

namespace kelm::mbopc {
namespace {

std::string with_name(const char* pattern, const std::string& name) {
  std::string text(pattern);
  // Only the first "%s" is replaced.
  if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, name);
  return text;
}

bool has_bit(const config_node& node, int bit) {
  return (node.protection & bit) != 0;
}

// Pasted or duplicated groups and variables are the user's own nodes.
void make_own(config_node& node) {
  node.protection = 0;
  node.obj_id = kZeroObjId;
  for (const auto& child : node.children()) make_own(*child);
}

bool port_has_free_address(const ser_port& port) {
  // A port is full only when every address from 0 to 255 is taken.
  for (int a = 0; a < 256; ++a) {
    if (port.address_free(a)) return true;
  }
  return false;
}

// Appends `node` to `parent`, renaming it from the parent's patterns when
// its name is taken or invalid there.
config_node* attach(config_node& parent, std::unique_ptr<config_node> node) {
  // The name is tested while the node is still outside `parent`. A renamed node takes the group
  // pattern if it is a group, otherwise the child pattern.
  const bool name_free = parent.child_name_free(node->name());
  config_node* added = parent.add_child(std::move(node));
  if (added && !name_free) {
    added->set_name(added->is_group() ? parent.make_group_name() : parent.make_child_name());
  }
  return added;
}

}  // namespace

node_kind kind_of(const config_node* node) {
  if (!node) return node_kind::none;
  // Variables and groups are tested first; any non-null node that is none of the four kinds is
  // reported as root.
  if (node->is_variable()) return node_kind::variable;
  if (node->is_group()) return node_kind::group;
  if (dynamic_cast<const modbus_device*>(node)) return node_kind::device;
  if (dynamic_cast<const ser_port*>(node)) return node_kind::port;
  return node_kind::root;
}

ser_port* port_of(config_node* node) {
  // The walk starts at the node itself, so a port returns itself.
  for (; node; node = node->parent()) {
    if (auto* port = dynamic_cast<ser_port*>(node)) return port;
  }
  return nullptr;
}

modbus_device* device_of(config_node* node) {
  // The walk starts at the node itself, so a device returns itself; a port or the root gives
  // nullptr.
  for (; node; node = node->parent()) {
    if (auto* device = dynamic_cast<modbus_device*>(node)) return device;
  }
  return nullptr;
}

bool com_present(const com_port_table& table, int number) {
  for (const com_entry& e : table.entries()) {
    // A number missing from the table counts as not present.
    if (e.number == number) return e.present;
  }
  return false;
}

bool any_com_free(const com_port_table& table) {
  return !table.free_entries().empty();
}

selection_actions actions_for(const config_node* selected, const com_port_table& table) {
  using namespace ui_text;
  selection_actions a;
  // In each entry the fourth value enables "add" and the fifth enables "delete". A port can always
  // add a device, a variable can never add anything, and the root can add a port only while some
  // COM number is free.
  switch (kind_of(selected)) {
    case node_kind::none:
    case node_kind::root:
      a = {kAddPort, kDeletePlain, kPageNone, any_com_free(table), false};
      break;
    case node_kind::port: {
      const auto* port = static_cast<const ser_port*>(selected);
      a = {kAddDevice, kDeletePort,
           com_present(table, port->com_number()) ? kPagePort : kPagePortAbsent, true,
           !has_bit(*port, protect_delete)};
      break;
    }
    case node_kind::device:
      a = {kAddVariable, kDeleteDevice, kPageDevice, !has_bit(*selected, protect_no_children),
           !has_bit(*selected, protect_delete)};
      break;
    case node_kind::group: {
      // The `const_cast` only suits `device_of`'s signature; the device is only read.
      const modbus_device* device = device_of(const_cast<config_node*>(selected));
      a = {kAddVariable, kDeleteGroup, kPageGroup,
           !(device && has_bit(*device, protect_no_children)), !has_bit(*selected, protect_delete)};
      break;
    }
    case node_kind::variable:
      a = {kAddPlain, kDeleteVariable, kPageVariable, false, !has_bit(*selected, protect_delete)};
      break;
  }
  return a;
}

std::string delete_question(const config_node& node) {
  using namespace ui_text;
  switch (kind_of(&node)) {
    case node_kind::port:
      return with_name(kAskDeletePort, node.name());
    case node_kind::device:
      return with_name(kAskDeleteDevice, static_cast<const modbus_device&>(node).display_name());
    case node_kind::group:
      return with_name(kAskDeleteGroup, node.name());
    default:
      return with_name(kAskDeleteVariable, node.name());
  }
}

std::vector<com_choice> port_choices(const com_port_table& table, int own_number) {
  std::vector<com_choice> choices;
  for (const com_entry& e : table.entries()) {
    // Lists the free numbers plus the port's own number, so the current choice stays selectable;
    // absent ports get a " (нет)" suffix.
    if (!e.free && e.number != own_number) continue;
    std::string label = "COM" + std::to_string(e.number);
    if (!e.present) label += " (нет)";
    choices.push_back({e.number, std::move(label)});
  }
  return choices;
}

std::string hex_digits_only(std::string_view text) {
  std::string digits;
  // Every non-hex character is dropped: "0x1F" becomes "01F".
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  return digits;
}

config_editor::config_editor(config_node& root, com_port_table& table, load_context context)
    : root_(root), table_(table), context_(context) {
  // Whatever context is passed in, the editor works on its own table and never in server mode.
  context_.com_table = &table_;
  context_.server_mode = false;
}

ser_port* config_editor::add_port() {
  auto port = std::make_unique<ser_port>();
  // When `use_com` fails no port is added and `changed_` is left as it was.
  if (!port->use_com(table_, -1)) return nullptr;
  auto* added = static_cast<ser_port*>(root_.add_child(std::move(port)));
  changed_ = true;
  return added;
}

modbus_device* config_editor::add_device(config_node* selected, std::string& error) {
  // Any node at or below a port selects that port; a null result from `add_new_device` is reported
  // as a full address space.
  ser_port* port = port_of(selected);
  if (!port) return nullptr;
  modbus_device* device = add_new_device(*port);
  if (!device) {
    error = kAddressSpaceFull;
    return nullptr;
  }
  changed_ = true;
  return device;
}

modbus_variable* config_editor::add_variable(config_node* selected) {
  config_node* parent = selected;
  // With a variable selected, the new variable becomes its sibling.
  if (parent && parent->is_variable()) parent = parent->parent();
  if (!parent || !parent->may_have_child("modbusVariable")) return nullptr;
  const modbus_device* device = device_of(parent);
  // `protect_no_children` on the enclosing device also blocks adding into its groups.
  if (device && has_bit(*device, protect_no_children)) return nullptr;
  auto variable = std::make_unique<modbus_variable>();
  variable->set_name(parent->make_child_name());
  auto* added = static_cast<modbus_variable*>(parent->add_child(std::move(variable)));
  changed_ = true;
  return added;
}

config_node* config_editor::add_group(config_node* selected) {
  modbus_device* device = device_of(selected);
  // The group always goes directly under the device, whatever node below it was selected.
  if (!device || has_bit(*device, protect_no_children)) return nullptr;
  auto group = make_node("modbusVarGroup");
  group->set_name(device->make_group_name());
  config_node* added = device->add_child(std::move(group));
  changed_ = true;
  return added;
}

modbus_device* config_editor::add_template_device(config_node* selected, const modbus_device& model,
                                                  std::string& error) {
  ser_port* port = port_of(selected);
  if (!port) return nullptr;
  // The free-address check comes before the subtree is copied, so a full port costs nothing.
  if (!port_has_free_address(*port)) {
    error = kAddressSpaceFull;
    return nullptr;
  }
  // The copy keeps the template's identity, so it stays bound to it.
  auto* device = static_cast<modbus_device*>(attach(*port, copy_subtree(model)));
  if (!device) return nullptr;
  device->place_on_port(-1);
  changed_ = true;
  return device;
}

bool config_editor::cut_inside(const config_node& node) const {
  // True when `node` is `cut_` or one of its ancestors, that is, when removing `node` would
  // destroy the cut node.
  for (const config_node* n = cut_; n; n = n->parent()) {
    if (n == &node) return true;
  }
  return false;
}

config_node* config_editor::remove(config_node& node) {
  config_node* parent = node.parent();
  if (!parent) return nullptr;
  const auto& siblings = parent->children();
  const auto at = std::find_if(siblings.begin(), siblings.end(),
                               [&](const auto& c) { return c.get() == &node; });
  // The next selection is the following sibling, else the previous one, else the parent.
  config_node* next = parent;
  if (at + 1 != siblings.end()) {
    next = (at + 1)->get();
  } else if (at != siblings.begin()) {
    next = (at - 1)->get();
  }
  // `cut_` is dropped before removal so it cannot point at a destroyed node.
  if (cut_inside(node)) cut_ = nullptr;
  // Destroying a device gives its address back; a port its COM number.
  parent->remove_child(&node);
  changed_ = true;
  return next;
}

void config_editor::copy(const config_node& node) {
  copied_ = copy_subtree(node);
  cut_ = nullptr;
}

void config_editor::cut(config_node& node) {
  copied_.reset();
  cut_ = &node;
}

const config_node* config_editor::clipboard() const {
  return cut_ ? cut_ : copied_.get();
}

config_node* config_editor::paste_target(config_node* target, const config_node& source) const {
  // Pasting a variable onto a variable puts it into that variable's parent.
  if (target && target->is_variable() && source.is_variable()) target = target->parent();
  if (!target || !target->may_have_child(source.type_name())) return nullptr;
  const modbus_device* device = device_of(target);
  // A device with `protect_no_children` refuses everything below it except another device.
  if (device && kind_of(&source) != node_kind::device && has_bit(*device, protect_no_children)) {
    return nullptr;
  }
  // A node cannot move into its own subtree.
  if (cut_) {
    for (const config_node* n = target; n; n = n->parent()) {
      if (n == cut_) return nullptr;
    }
  }
  return target;
}

bool config_editor::can_paste(const config_node* target) const {
  const config_node* source = clipboard();
  // `paste_target` only inspects the target, so casting away `const` here changes nothing.
  return source && paste_target(const_cast<config_node*>(target), *source) != nullptr;
}

config_node* config_editor::paste(config_node* selected, std::string& error) {
  const config_node* source = clipboard();
  if (!source) return nullptr;
  config_node* target = paste_target(selected, *source);
  if (!target) return nullptr;
  const bool is_device = kind_of(source) == node_kind::device;

  // A cut node is moved, not copied. Moving a device within the same port keeps its address, so
  // the address check applies only when the port changes, and it runs before anything is detached
  // so a refusal leaves the tree intact.
  if (cut_) {
    config_node* old_parent = cut_->parent();
    const bool same_port = old_parent == target;
    if (is_device && !same_port && !port_has_free_address(*static_cast<ser_port*>(target))) {
      error = kAddressSpaceFull;
      return nullptr;
    }
    std::unique_ptr<config_node> moved = old_parent->remove_child(cut_);
    cut_ = nullptr;
    config_node* added = attach(*target, std::move(moved));
    // A device moved to another port takes the lowest free address there
    // and gives its old one back.
    if (is_device && !same_port) static_cast<modbus_device*>(added)->place_on_port(-1);
    changed_ = true;
    return added;
  }

  // A copy leaves the clipboard in place, so the same source can be pasted again.
  if (is_device && !port_has_free_address(*static_cast<ser_port*>(target))) {
    error = kAddressSpaceFull;
    return nullptr;
  }
  std::unique_ptr<config_node> copy = copy_subtree(*source);
  if (!copy) return nullptr;
  // Devices keep identity and protection (a template's device stays bound);
  // anything else becomes the user's own.
  if (!is_device) make_own(*copy);
  config_node* added = attach(*target, std::move(copy));
  if (is_device) static_cast<modbus_device*>(added)->place_on_port(-1);
  changed_ = true;
  return added;
}

std::vector<modbus_variable*> config_editor::duplicate(const modbus_variable& source,
                                                       const duplicate_request& r,
                                                       std::string& error) {
  using namespace ui_text;
  std::vector<modbus_variable*> made;
  // `copies` is widened so that `step * copies` cannot overflow `int` in the range checks.
  const long long copies = r.copies;
  // Only the first failing check sets `error`. Each bound counts `copies` whole steps: with start
  // 65530, step 2 and 3 copies, 65530 + 6 = 65536 passes, while 4 copies gives 65538 and is
  // refused.
  if (r.read_start < 0 || r.read_start >= 0x10000) {
    error = kBadReadStart;
  } else if (r.write_start < 0 || r.write_start >= 0x10000) {
    error = kBadWriteStart;
  } else if (r.read_step < 1 || r.read_start + r.read_step * copies > 65536) {
    error = kBadReadStep;
  } else if (r.write_step < 1 || r.write_start + r.write_step * copies > 65536) {
    error = kBadWriteStep;
  }
  // Spaces and tabs are trimmed from both ends; an all-blank name ends up empty.
  const auto first = r.start_name.find_first_not_of(" \t");
  const auto last = r.start_name.find_last_not_of(" \t");
  const std::string name =
      first == std::string::npos ? std::string() : r.start_name.substr(first, last - first + 1);
  if (error.empty() && name.empty()) error = kEmptyName;
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  const std::string prefix = name.substr(0, digits);
  if (error.empty() && !prefix.empty() && !valid_node_name(prefix)) error = kBadName;
  if (!error.empty()) return made;

  unsigned long long number = 0;
  const char* tail = name.data() + digits;
  const auto parsed = std::from_chars(tail, name.data() + name.size(), number);
  // A missing number, 0, or digits too large for the type all restart the numbering at 1.
  if (parsed.ec != std::errc() || number == 0) number = 1;
  const unsigned long long step =
      r.name_step < 1 ? 1 : static_cast<unsigned long long>(r.name_step);

  modbus_device* device = source.device();
  // With fewer than one copy, or a source outside any device, nothing is made and `changed_` stays
  // unchanged.
  if (!device || copies < 1) return made;
  for (int i = 0; i < r.copies; ++i) {
    std::string copy_name = prefix + std::to_string(number);
    // Taken names are skipped by `step`: with "t5" taken and step 2, the copy becomes "t7".
    while (!device->child_name_free(copy_name)) {
      number += step;
      copy_name = prefix + std::to_string(number);
    }
    std::unique_ptr<config_node> copy = copy_subtree(source);
    make_own(*copy);
    auto* variable = static_cast<modbus_variable*>(copy.get());
    // The i-th copy's offsets are start + i·step, so the first copy sits exactly at the start
    // values.
    variable->read_offset = r.read_start + i * r.read_step;
    variable->write_offset = r.write_start + i * r.write_step;
    variable->set_name(copy_name);
    device->add_child(std::move(copy));
    made.push_back(variable);
    // The number advances after each copy, so the next copy never reuses this name.
    number += step;
  }
  changed_ = true;
  return made;
}

}  // namespace kelm::mbopc
