/*
 * Keeps the configuration tree in the registry through a node_storage that maps one registry key
 * to one node. registry_location reads a key's values lazily into a cache, writes straight to the
 * key and opens children as numbered subkeys. registry_configuration uses it at the configuration
 * key: a load reads the root's own values and then its children, and a save deletes and recreates
 * that key inside a registry::Batch whose commit decides the result. Problems from a load are kept
 * until the next load.
 */
#include "mbopc/store/registry_configuration.h"

#include "platform/registry/registry.h"

namespace kelm::mbopc {
namespace {

using registry::Access;
using registry::Hive;
using registry::OpenMode;
using registry::RegKey;
using registry::Status;

// Value names match without regard to case; the names this program asks
// for are ASCII, and no other character folds onto an ASCII one.
bool same_value_name(std::string_view stored, std::string_view asked) {
  if (stored.size() != asked.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto upper = [](char c) {
      // Subtracting 0x20 maps 'a'..'z' onto 'A'..'Z'; every other byte, including those inside
      // multibyte characters, is compared as it is.
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
    };
    if (upper(stored[i]) != upper(asked[i])) return false;
  }
  return true;
}

// One node's key. Its values are read from the hive in one query on the
// first read (a node asks for some 30 of them), and looked up in memory
// from then on; a write drops what was read.
class registry_location final : public node_storage {
 public:
  explicit registry_location(RegKey key) : key_(std::move(key)) {}

  std::optional<std::int64_t> read_number(std::string_view key) const override {
    const registry::Value* stored = find(key);
    if (!stored) return std::nullopt;
    const auto v = stored->asDword();
    if (!v) return std::nullopt;
    // REG_DWORD holds the two's complement of negative settings (-1).
    return static_cast<std::int32_t>(*v);
  }
  std::optional<std::string> read_text(std::string_view key) const override {
    const registry::Value* stored = find(key);
    if (!stored) return std::nullopt;
    return stored->asString();
  }
  void write_number(std::string_view key, std::int64_t value) override {
    // Dropping the cache makes the next read query the key again, so it sees this write.
    read_.reset();
    key_.writeDword(key, static_cast<std::uint32_t>(value));
  }
  void write_text(std::string_view key, std::string_view value) override {
    read_.reset();
    key_.writeString(key, value);
  }
  std::size_t child_count() const override {
    // The count comes from the stored "chCnt" value, not from counting subkeys; a missing, zero or
    // negative value means no children.
    const auto v = read_number("chCnt");
    return v && *v > 0 ? static_cast<std::size_t>(*v) : 0;
  }
  std::unique_ptr<node_storage> open_child(std::size_t index) const override {
    RegKey child;
    // A child that cannot be opened gives nullptr instead of an empty storage.
    if (child.open(key_, std::to_string(index), Access::Read) != Status::Success) return nullptr;
    return std::make_unique<registry_location>(std::move(child));
  }
  std::unique_ptr<node_storage> add_child() override {
    RegKey child;
    // Subkeys are created as 0, 1, 2 and so on in call order, counted per location by added_, so
    // the Nth add_child makes the subkey that open_child(N) reads.
    if (child.open(key_, std::to_string(added_++), Access::Full, OpenMode::Create) !=
        Status::Success) {
      return nullptr;
    }
    return std::make_unique<registry_location>(std::move(child));
  }

 private:
  const registry::Value* find(std::string_view key) const {
    // read_ is mutable so the const read methods can fill it; the lookup returns the first value
    // whose name matches regardless of case.
    if (!read_) read_ = key_.values();
    for (const auto& v : *read_) {
      if (same_value_name(v.name, key)) return &v.value;
    }
    return nullptr;
  }

  RegKey key_;
  std::size_t added_ = 0;
  // Values of this key as last queried; empty before the first read and after each write.
  mutable std::optional<std::vector<registry::NamedValue>> read_;
};

}  // namespace

registry_configuration::registry_configuration(std::string root_path)
    : root_path_(std::move(root_path)) {}

bool registry_configuration::load(config_node& root, const load_context& context) {
  // Problems from the previous load are dropped even when this load cannot open the key.
  problems_.clear();
  RegKey key;
  // A missing configuration key makes load return false with root untouched.
  if (key.open(Hive::CurrentUser, root_path_ + "\\" + kConfigurationKey, Access::Read) !=
      Status::Success) {
    return false;
  }
  registry_location location(std::move(key));
  // The root's own values come from the configuration key itself, then its children through
  // load_children, which reports each node it leaves out.
  root.load(location, context);
  load_children(root, location, context,
                [this](const config_node& parent, std::string_view type, std::string_view reason) {
                  problems_.push_back(problem_line(parent, type, reason));
                });
  return true;
}

bool registry_configuration::save(const config_node& root) {
  // The batch is opened before any change, so the deletion and the rewrite below are made under
  // it; the save succeeds only when the commit does.
  registry::Batch batch(Hive::CurrentUser);
  if (batch.status() != Status::Success) return false;
  RegKey parent;
  if (parent.open(Hive::CurrentUser, root_path_, Access::Full, OpenMode::Create) !=
      Status::Success) {
    return false;
  }
  // The old tree is deleted whole so no stale subkeys survive a tree with fewer children; a key
  // that does not exist yet is not an error.
  const Status deleted = parent.deleteTree(kConfigurationKey);
  if (deleted != Status::Success && deleted != Status::FileNotFound) return false;
  RegKey key;
  if (key.open(parent, kConfigurationKey, Access::Full, OpenMode::Create) != Status::Success) {
    return false;
  }
  registry_location location(std::move(key));
  save_tree(root, location);
  return batch.commit() == Status::Success;
}

}  // namespace kelm::mbopc
