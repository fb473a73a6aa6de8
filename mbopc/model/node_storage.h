#pragma once
// Where a node's properties are loaded from and saved to: one storage
// location per node (a registry key, an archive record, an XML element),
// numbers and texts by their stored keys. The stored forms implement it;
// memory_storage holds a tree built in code.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::mbopc {

class node_storage {
 public:
  virtual ~node_storage() = default;
  virtual std::optional<std::int64_t> read_number(std::string_view key) const = 0;
  virtual std::optional<std::string> read_text(std::string_view key) const = 0;
  virtual void write_number(std::string_view key, std::int64_t value) = 0;
  virtual void write_text(std::string_view key, std::string_view value) = 0;

  // Child locations in child order: reading the stored ones, and adding one
  // while saving (after the node's own values).
  virtual std::size_t child_count() const = 0;
  virtual std::unique_ptr<node_storage> open_child(std::size_t index) const = 0;
  virtual std::unique_ptr<node_storage> add_child() = 0;
};

// A storage location in memory, with child locations in order. Locations
// handed out by open_child and add_child share the child's data.
class memory_storage final : public node_storage {
 public:
  std::optional<std::int64_t> read_number(std::string_view key) const override;
  std::optional<std::string> read_text(std::string_view key) const override;
  void write_number(std::string_view key, std::int64_t value) override;
  void write_text(std::string_view key, std::string_view value) override;

  std::size_t child_count() const override { return children_->size(); }
  std::unique_ptr<node_storage> open_child(std::size_t index) const override;
  std::unique_ptr<node_storage> add_child() override;

  bool has(std::string_view key) const;
  void erase(std::string_view key);
  // The child location itself, to fill it in code.
  memory_storage& child(std::size_t index) const { return *(*children_)[index]; }
  memory_storage& new_child();
  // Every value, sorted by key.
  std::map<std::string, std::int64_t, std::less<>> numbers() const;
  std::map<std::string, std::string, std::less<>> texts() const;

 private:
  using child_list = std::vector<std::shared_ptr<memory_storage>>;
  // A node holds a few dozen values: kept in writing order and searched
  // in place, which is cheaper than a tree of separately allocated entries.
  template <typename T>
  using value_list = std::vector<std::pair<std::string, T>>;
  value_list<std::int64_t> numbers_;
  value_list<std::string> texts_;
  std::shared_ptr<child_list> children_ = std::make_shared<child_list>();
};

}  // namespace kelm::mbopc
