#include "mbopc/model/config_node.h"

#include <algorithm>
#include <string>

namespace kelm::mbopc {
namespace {

// Patterns carry one "%u".
std::string format_name(std::string_view pattern, unsigned number) {
  std::string name(pattern);
  if (const auto at = name.find("%u"); at != std::string::npos) {
    name.replace(at, 2, std::to_string(number));
  }
  return name;
}

}  // namespace

config_node::~config_node() = default;

bool valid_node_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

bool config_node::may_have_child(std::string_view type) const {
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
  if (parent_ && name != name_ && !parent_->child_name_free(name)) return false;
  name_ = name;
  return true;
}

config_node* config_node::add_child(std::unique_ptr<config_node> child) {
  if (!child || !may_have_child(child->type_name())) return nullptr;
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

std::unique_ptr<config_node> config_node::remove_child(const config_node* child) {
  const auto it = std::find_if(children_.begin(), children_.end(),
                               [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return nullptr;
  std::unique_ptr<config_node> taken = std::move(*it);
  children_.erase(it);
  taken->parent_ = nullptr;
  return taken;
}

void config_node::clear_children() {
  while (!children_.empty()) children_.pop_back();
}

std::string config_node::path() const {
  if (!parent_ || !parent_->parent_) return name_;
  return parent_->path() + "/" + name_;
}

void config_node::load_common(const node_storage& from) {
  if (auto v = from.read_text("name"); v && valid_node_name(*v)) name_ = *v;
  description = from.read_text("description").value_or("");
  last_child = static_cast<int>(from.read_number("lastCh").value_or(0));
  last_group = static_cast<int>(from.read_number("lastGr").value_or(0));
  protection = static_cast<int>(from.read_number("ro").value_or(0));
  obj_id = from.read_text("objId").value_or(kZeroObjId);
}

void config_node::save_common(node_storage& to) const {
  to.write_text("type", type_name());
  to.write_text("name", name_);
  to.write_number("lastCh", last_child);
  to.write_number("lastGr", last_group);
  to.write_number("ro", protection);
  to.write_text("description", description);
  to.write_text("objId", obj_id);
}

bool config_node::load(const node_storage& from, const load_context& context) {
  (void)context;
  load_common(from);
  return true;
}

void config_node::save(node_storage& to) const {
  save_common(to);
}

void config_node::copy_settings_to(config_node& other) const {
  other.description = description;
}

}  // namespace kelm::mbopc
