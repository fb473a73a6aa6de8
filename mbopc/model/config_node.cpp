/*
 * Implements the configuration tree node: name checks, sibling-unique naming, child ownership,
 * item paths and the shared stored values. Parents own children through unique_ptr, and each child
 * keeps a raw back pointer that add_child sets and remove_child clears. Uniqueness checks go
 * through that back pointer to the siblings. Subclasses override the virtual type, child-pattern,
 * load, save and copy hooks, and reuse load_common/save_common for the common keys.
 */
#include "mbopc/model/config_node.h"

#include <algorithm>
#include <string>

namespace kelm::mbopc {
namespace {

// Patterns carry one "%u".
std::string format_name(std::string_view pattern, unsigned number) {
  // Only the first "%u" is replaced; a pattern without one is returned unchanged.
  std::string name(pattern);
  if (const auto at = name.find("%u"); at != std::string::npos) {
    name.replace(at, 2, std::to_string(number));
  }
  return name;
}

}  // namespace

config_node::~config_node() = default;

namespace {

// ASCII only, so any non-ASCII byte, such as a Cyrillic letter in UTF-8, makes a name invalid.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool valid_node_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), name_char);
}

bool valid_template_name(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return name_char(c) || c == '.'; });
}

std::optional<std::string> normalized_obj_id(std::string_view text) {
  // Braces are stripped only when both are present and the total is 38; a single brace leaves 37
  // characters and fails.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    // Positions 8, 13, 18 and 23 must be dashes (8-4-4-4-12 groups). Every other character must be
    // a hex digit, and lower case is raised, so "{0a1b…}" is stored as "0A1B…".
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  return out;
}

bool is_zero_obj_id(std::string_view obj_id) {
  return obj_id == kZeroObjId;
}

bool config_node::may_have_child(std::string_view type) const {
  // The base node is the root, and it accepts only ports; subclasses widen or narrow this.
  return type == "serPort";
}

bool config_node::child_name_free(std::string_view name) const {
  if (!valid_node_name(name)) return false;
  return std::none_of(children_.begin(), children_.end(),
                      [&](const auto& c) { return c->name() == name; });
}

std::string config_node::make_child_name() {
  std::string name;
  do {
    // The counter is pre-incremented and also advances past taken names. For example, with
    // last_child 0 and "obj1" taken, "obj1" is tried, then "obj2" is returned, and last_child ends
    // at 2.
    name = format_name(child_pattern(), static_cast<unsigned>(++last_child));
  } while (!child_name_free(name));
  return name;
}

std::string config_node::make_group_name() {
  std::string name;
  do {
    name = format_name("group%u", static_cast<unsigned>(++last_group));
  } while (!child_name_free(name));
  return name;
}

bool config_node::set_name(std::string_view name) {
  if (!valid_node_name(name)) return false;
  // Keeping the current name is allowed; otherwise the node would find itself among the siblings.
  // A node without a parent skips the uniqueness check.
  if (parent_ && name != name_ && !parent_->child_name_free(name)) return false;
  name_ = name;
  return true;
}

bool config_node::set_template_name(std::string_view name) {
  // Names without dots take the ordinary path. Dotted names would fail child_name_free's validity
  // check, so siblings are scanned directly here.
  if (valid_node_name(name)) return set_name(name);
  if (!valid_template_name(name)) return false;
  if (parent_ && name != name_) {
    for (const auto& c : parent_->children_) {
      if (c->name_ == name) return false;
    }
  }
  name_ = name;
  return true;
}

config_node* config_node::add_child(std::unique_ptr<config_node> child) {
  // The check asks this node's may_have_child with the child's own type name, so the parent's kind
  // decides what it accepts.
  if (!child || !may_have_child(child->type_name())) return nullptr;
  child->parent_ = this;
  children_.push_back(std::move(child));
  // The returned pointer stays owned by this node and is valid only until the child is removed or
  // cleared.
  return children_.back().get();
}

std::unique_ptr<config_node> config_node::remove_child(const config_node* child) {
  const auto it = std::find_if(children_.begin(), children_.end(),
                               [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return nullptr;
  std::unique_ptr<config_node> taken = std::move(*it);
  children_.erase(it);
  // The caller now owns the node, detached from its siblings; the child counters are left
  // untouched. A pointer that is not a direct child yields nullptr.
  taken->parent_ = nullptr;
  return taken;
}

void config_node::clear_children() {
  while (!children_.empty()) children_.pop_back();
}

std::string config_node::path() const {
  // A node with no parent, or whose parent is the root, gives just its name, so the root's name
  // never enters a path. For example, root → "com1" → "dev1" gives "com1/dev1".
  if (!parent_ || !parent_->parent_) return name_;
  return parent_->path() + "/" + name_;
}

void config_node::load_common(const node_storage& from) {
  // A missing or invalid stored name keeps the current one. Sibling uniqueness is not checked
  // while loading.
  if (auto v = from.read_text("name"); v && valid_node_name(*v)) name_ = *v;
  description = from.read_text("description").value_or("");
  last_child = static_cast<int>(from.read_number("lastCh").value_or(0));
  last_group = static_cast<int>(from.read_number("lastGr").value_or(0));
  protection = static_cast<int>(from.read_number("ro").value_or(0));
  // An identity that does not parse is no identity.
  obj_id = normalized_obj_id(from.read_text("objId").value_or("")).value_or(kZeroObjId);
}

void config_node::save_common(node_storage& to) const {
  // "type" is written for the reader that builds the node; load_common does not read it back.
  to.write_text("type", type_name());
  to.write_text("name", name_);
  to.write_number("lastCh", last_child);
  to.write_number("lastGr", last_group);
  to.write_number("ro", protection);
  to.write_text("description", description);
  to.write_text("objId", obj_id);
}

// The base kind has no mandatory values, so loading cannot fail here.
bool config_node::load(const node_storage& from, const load_context& context) {
  (void)context;
  load_common(from);
  return true;
}

void config_node::save(node_storage& to) const {
  save_common(to);
}

void config_node::copy_settings_to(config_node& other) const {
  // Only the description is shared. Name, identity, protection, counters and children stay with
  // each node.
  other.description = description;
}

}  // namespace kelm::mbopc
