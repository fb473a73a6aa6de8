/*
 * Keeps a storage location in memory: numbers and texts sit in two separate vectors of key/value
 * pairs in writing order, and find_key searches them one entry at a time. Writes go through
 * assign, which replaces the first entry with that key or appends a new one, so each key appears
 * at most once in each list. Child locations are shared_ptrs in a shared list, and open_child and
 * add_child wrap them in memory_child handles that forward every call, so writes through a handle
 * land in the same object the parent keeps and that child(i) returns.
 */
#include "mbopc/model/node_storage.h"

#include <algorithm>
#include <cstring>

namespace kelm::mbopc {

namespace {

// Keys are compared by length first: most differ there.
template <typename List>
auto find_key(List& list, std::string_view key) {
  // Equal length is checked before memcmp runs, so memcmp never reads past the shorter key.
  const auto same = [key](const auto& entry) {
    const std::string& k = entry.first;
    return k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0;
  };
  return std::find_if(list.begin(), list.end(), same);
}

// Example: write_number("baud", 9600) then write_number("baud", 19200) leaves one "baud" entry,
// 19200, at its first position.
template <typename T, typename V>
void assign(std::vector<std::pair<std::string, T>>& list, std::string_view key, V&& value) {
  if (auto it = find_key(list, key); it != list.end()) {
    it->second = std::forward<V>(value);
  } else {
    list.emplace_back(std::string(key), std::forward<V>(value));
  }
}

// No entry is lost in the map because assign keeps keys unique; std::less<> lets callers look keys
// up by string_view.
template <typename T>
std::map<std::string, T, std::less<>> sorted(const std::vector<std::pair<std::string, T>>& list) {
  return {list.begin(), list.end()};
}

}  // namespace

// Only the number list is searched: a key written with write_text is absent here.
std::optional<std::int64_t> memory_storage::read_number(std::string_view key) const {
  const auto it = find_key(numbers_, key);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> memory_storage::read_text(std::string_view key) const {
  const auto it = find_key(texts_, key);
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

void memory_storage::write_number(std::string_view key, std::int64_t value) {
  assign(numbers_, key, value);
}

void memory_storage::write_text(std::string_view key, std::string_view value) {
  assign(texts_, key, value);
}

bool memory_storage::has(std::string_view key) const {
  return find_key(numbers_, key) != numbers_.end() || find_key(texts_, key) != texts_.end();
}

// A key may exist once as a number and once as a text, so both lists are searched and both entries
// go.
void memory_storage::erase(std::string_view key) {
  if (auto it = find_key(numbers_, key); it != numbers_.end()) numbers_.erase(it);
  if (auto it = find_key(texts_, key); it != texts_.end()) texts_.erase(it);
}

std::map<std::string, std::int64_t, std::less<>> memory_storage::numbers() const {
  return sorted(numbers_);
}

std::map<std::string, std::string, std::less<>> memory_storage::texts() const {
  return sorted(texts_);
}

// The reference stays valid after later new_child calls, because the vector holds pointers and
// growing it does not move the objects.
memory_storage& memory_storage::new_child() {
  children_->push_back(std::make_shared<memory_storage>());
  return *children_->back();
}

namespace {

// A handle on a child of a memory_storage: the same data, owned elsewhere.
class memory_child final : public node_storage {
 public:
  // The handle shares ownership of the child, so the child lives on as long as the handle does.
  explicit memory_child(std::shared_ptr<memory_storage> target) : target_(std::move(target)) {}
  std::optional<std::int64_t> read_number(std::string_view key) const override {
    return target_->read_number(key);
  }
  std::optional<std::string> read_text(std::string_view key) const override {
    return target_->read_text(key);
  }
  void write_number(std::string_view key, std::int64_t value) override {
    target_->write_number(key, value);
  }
  void write_text(std::string_view key, std::string_view value) override {
    target_->write_text(key, value);
  }
  std::size_t child_count() const override { return target_->child_count(); }
  // Opening from a handle yields a handle on the grandchild, so nesting works to any depth.
  std::unique_ptr<node_storage> open_child(std::size_t index) const override {
    return target_->open_child(index);
  }
  std::unique_ptr<node_storage> add_child() override { return target_->add_child(); }

 private:
  std::shared_ptr<memory_storage> target_;
};

}  // namespace

std::unique_ptr<node_storage> memory_storage::open_child(std::size_t index) const {
  // An index past the end gives nullptr rather than throwing.
  if (index >= children_->size()) return nullptr;
  return std::make_unique<memory_child>((*children_)[index]);
}

std::unique_ptr<node_storage> memory_storage::add_child() {
  new_child();
  return std::make_unique<memory_child>(children_->back());
}

}  // namespace kelm::mbopc
