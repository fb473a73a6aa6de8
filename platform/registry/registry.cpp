/*
 * Implements RegKey and Batch on top of one shared HiveStore per hive: keys are rows of a keys
 * table linked by parent id, and values are rows of key_values tied to a key id. A handle carries
 * the store, its key's id and stored path, and whether it may write; every call locks the store's
 * mutex around its statements. Lookups compare folded names, while the names as first given are
 * kept for display. A Batch holds that mutex from construction to destruction, and when it cannot
 * start it records its failure in the store, so writes made inside it fail instead of going
 * through alone.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <utility>

#include "platform/registry/hive_store.h"
#include "platform/registry/name_fold.h"

namespace kelm::registry {
namespace {

// Windows refuses keys deeper than this; it also bounds the cascades that
// delete a tree.
constexpr std::size_t kMaxDepth = 512;

// name keeps the case as written; fold is the folded form that lookups and the unique value key
// compare.
struct Component {
  std::string name;
  std::string fold;
};

// Splits on backslashes and drops empty parts: "\\A\\B\\" gives A and B, and "" gives no parts
// (start runs 0, then 1, which ends the loop). Returns false on the first invalid or unfoldable
// part, possibly after appending earlier parts to out.
bool splitPath(std::string_view path, std::vector<Component>& out) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      if (!isValidKeyName(part)) return false;
      auto fold = foldName(part);
      if (!fold) return false;
      out.push_back({std::string(part), std::move(*fold)});
    }
    start = end + 1;
  }
  return true;
}

// Counts components of a stored path, which never holds empty parts: "A\\B" has one backslash, so
// depth 2; the root's "" is 0.
std::size_t depthOf(const std::string& path) {
  if (path.empty()) return 0;
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\')) + 1;
}

std::string joinPath(const std::string& base, const std::string& name) {
  return base.empty() ? name : base + "\\" + name;
}

// Finds the key at subPath below id; the path as stored comes back in
// storedPath.
Status resolve(HiveStore& store, std::int64_t id, const std::string& basePath,
               std::string_view subPath, std::int64_t& target, std::string& storedPath) {
  // An empty subPath yields no parts, so the target is id itself.
  std::vector<Component> parts;
  if (!splitPath(subPath, parts)) return Status::InvalidParameter;
  // Checked after the split so a bad path reports InvalidParameter even for a deleted key.
  if (!store.keyExists(id)) return Status::KeyDeleted;
  storedPath = basePath;
  for (const auto& part : parts) {
    auto child = store.findChild(id, part.fold);
    if (!child) return Status::FileNotFound;
    id = child->id;
    storedPath = joinPath(storedPath, child->name);
  }
  target = id;
  return Status::Success;
}

// Returns the raw SQLite code so callers can test for SQLITE_ROW, while status carries the mapped
// registry status.
int stepStatus(Statement& q, HiveStore& store, Status& status) {
  const int rc = q.step();
  status = store.statusFromSqlite(rc);
  return rc;
}

}  // namespace

// close() runs first, so every failure below leaves this handle closed.
Status RegKey::open(Hive hive, std::string_view path, Access access, OpenMode mode) {
  close();
  Status status = Status::Success;
  auto store = storeFor(hive, status);
  if (!store) return status;
  // A temporary handle on the hive root lets this overload reuse the parent-relative open.
  RegKey root;
  root.store_ = std::move(store);
  root.hive_ = hive;
  root.id_ = HiveStore::kRootId;
  root.writable_ = !root.store_->readOnly();
  return open(root, path, access, mode);
}

Status RegKey::open(const RegKey& parent, std::string_view subPath, Access access, OpenMode mode) {
  if (!parent.store_) return Status::InvalidHandle;
  // The store and, below, the parent's id and path are copied before close(), so passing this
  // handle as its own parent still works.
  std::shared_ptr<HiveStore> store = parent.store_;
  if (access == Access::Full && store->readOnly()) return Status::AccessDenied;
  std::vector<Component> parts;
  if (!splitPath(subPath, parts)) return Status::InvalidParameter;
  // Example: a parent at "A\\B" (depth 2) plus 511 parts makes 513, over kMaxDepth, so
  // InvalidParameter.
  if (depthOf(parent.path_) + parts.size() > kMaxDepth) return Status::InvalidParameter;

  std::lock_guard lock(store->mutex());
  std::int64_t id = parent.id_;
  std::string path = parent.path_;
  std::size_t found = 0;
  // Walks the existing prefix; found ends at the first missing part, e.g. 1 for "A\\B\\C" when
  // only A exists.
  for (; found < parts.size(); ++found) {
    auto child = store->findChild(id, parts[found].fold);
    if (!child) break;
    id = child->id;
    path = joinPath(path, child->name);
  }
  // Finding the first child proves the parent is still there.
  if (found == 0 && !store->keyExists(parent.id_)) return Status::KeyDeleted;
  if (found < parts.size()) {
    if (mode == OpenMode::Existing) return Status::FileNotFound;
    if (store->readOnly()) return Status::AccessDenied;
    // The missing levels are inserted under one write scope, committed only after the last insert;
    // an early return skips the commit.
    WriteScope scope(*store);
    if (scope.status() != Status::Success) return scope.status();
    for (; found < parts.size(); ++found) {
      // Each insert links the new row to the id of the level above, then moves id to it, so B is
      // created under A and C under B.
      auto q = store->prepare("INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
      q.bind(1, id).bind(2, parts[found].name).bind(3, parts[found].fold);
      Status status;
      stepStatus(q, *store, status);
      if (status != Status::Success) return status;
      id = store->lastInsertId();
      path = joinPath(path, parts[found].name);
    }
    if (Status status = scope.commit(); status != Status::Success) return status;
  }
  // Computed before close(), which clears writable_.
  const bool writable = access == Access::Full && !store->readOnly();
  close();
  store_ = std::move(store);
  hive_ = parent.hive_;
  id_ = id;
  path_ = std::move(path);
  writable_ = writable;
  return Status::Success;
}

void RegKey::close() {
  store_.reset();
  id_ = 0;
  path_.clear();
  writable_ = false;
}

std::string RegKey::name() const {
  // The text after the last backslash; a root's "" has none and returns itself.
  const auto slash = path_.rfind('\\');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

Status RegKey::readValue(std::string_view name, Value& out) const {
  if (!store_) return Status::InvalidHandle;
  auto fold = foldName(name);
  if (!fold) return Status::InvalidParameter;
  std::lock_guard lock(store_->mutex());
  auto q = store_->prepare("SELECT type, data FROM key_values WHERE key_id = ? AND fold = ?");
  q.bind(1, id_).bind(2, *fold);
  Status status;
  // A row means found; otherwise a failed step returns its status before the key is checked.
  if (stepStatus(q, *store_, status) == SQLITE_ROW) {
    out.type = static_cast<ValueType>(q.columnInt(0));
    out.data = q.columnBlob(1);
    return Status::Success;
  }
  if (status != Status::Success) return status;
  // No row and no error: the value is missing if the key still exists, else the key itself is
  // gone.
  return store_->keyExists(id_) ? Status::FileNotFound : Status::KeyDeleted;
}

std::optional<std::uint32_t> RegKey::readDword(std::string_view name) const {
  Value v;
  if (readValue(name, v) != Status::Success) return std::nullopt;
  return v.asDword();
}

std::optional<std::uint64_t> RegKey::readQword(std::string_view name) const {
  Value v;
  if (readValue(name, v) != Status::Success) return std::nullopt;
  return v.asQword();
}

std::optional<std::string> RegKey::readString(std::string_view name) const {
  Value v;
  if (readValue(name, v) != Status::Success) return std::nullopt;
  return v.asString();
}

std::optional<std::string> RegKey::readBinary(std::string_view name) const {
  Value v;
  if (readValue(name, v) != Status::Success) return std::nullopt;
  // Returns the raw bytes whatever the type, unlike the typed reads.
  return std::move(v.data);
}

std::optional<std::vector<std::string>> RegKey::readMultiString(std::string_view name) const {
  Value v;
  if (readValue(name, v) != Status::Success) return std::nullopt;
  return v.asMultiString();
}

bool RegKey::hasValue(std::string_view name) const {
  Value v;
  return readValue(name, v) == Status::Success;
}

Status RegKey::writeValue(std::string_view name, const Value& value) {
  if (!store_) return Status::InvalidHandle;
  if (!writable_) return Status::AccessDenied;
  if (!isValidValueName(name)) return Status::InvalidParameter;
  auto fold = foldName(name);
  if (!fold) return Status::InvalidParameter;
  std::lock_guard lock(store_->mutex());
  // While a failed Batch is recorded for this store, the write reports that failure instead of
  // going through alone.
  if (auto failed = store_->failedBatch()) return *failed;
  // The upsert only replaces type and data, so an existing row keeps its name's case and its seq,
  // which values() orders by.
  auto q = store_->prepare(
      "INSERT INTO key_values(key_id, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
      "ON CONFLICT(key_id, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  q.bind(1, id_).bind(2, name).bind(3, *fold).bind(4, static_cast<std::int64_t>(value.type));
  q.bindBlob(5, value.data);
  Status status;
  stepStatus(q, *store_, status);
  return status;
}

Status RegKey::writeDword(std::string_view name, std::uint32_t v) {
  return writeValue(name, Value::dword(v));
}

Status RegKey::writeQword(std::string_view name, std::uint64_t v) {
  return writeValue(name, Value::qword(v));
}

Status RegKey::writeString(std::string_view name, std::string_view utf8) {
  return writeValue(name, Value::string(utf8));
}

Status RegKey::writeBinary(std::string_view name, std::string_view bytes) {
  return writeValue(name, Value::binary(bytes));
}

Status RegKey::writeMultiString(std::string_view name, const std::vector<std::string>& utf8) {
  return writeValue(name, Value::multiString(utf8));
}

std::vector<std::string> RegKey::subkeyNames() const {
  std::vector<std::string> out;
  if (!store_) return out;
  std::lock_guard lock(store_->mutex());
  // Ordered by the folded name, so case does not affect the order; a step error simply ends the
  // list.
  auto q = store_->prepare("SELECT name FROM keys WHERE parent = ? ORDER BY fold");
  q.bind(1, id_);
  while (q.step() == SQLITE_ROW) out.push_back(q.columnText(0));
  return out;
}

std::vector<NamedValue> RegKey::values() const {
  std::vector<NamedValue> out;
  if (!store_) return out;
  std::lock_guard lock(store_->mutex());
  auto q = store_->prepare("SELECT name, type, data FROM key_values WHERE key_id = ? ORDER BY seq");
  q.bind(1, id_);
  while (q.step() == SQLITE_ROW) {
    out.push_back({q.columnText(0), {static_cast<ValueType>(q.columnInt(1)), q.columnBlob(2)}});
  }
  return out;
}

std::vector<std::string> RegKey::valueNames() const {
  std::vector<std::string> out;
  if (!store_) return out;
  std::lock_guard lock(store_->mutex());
  auto q = store_->prepare("SELECT name FROM key_values WHERE key_id = ? ORDER BY seq");
  q.bind(1, id_);
  while (q.step() == SQLITE_ROW) out.push_back(q.columnText(0));
  return out;
}

Status RegKey::deleteValue(std::string_view name) {
  if (!store_) return Status::InvalidHandle;
  if (!writable_) return Status::AccessDenied;
  auto fold = foldName(name);
  if (!fold) return Status::InvalidParameter;
  std::lock_guard lock(store_->mutex());
  if (auto failed = store_->failedBatch()) return *failed;
  auto q = store_->prepare("DELETE FROM key_values WHERE key_id = ? AND fold = ?");
  q.bind(1, id_).bind(2, *fold);
  Status status;
  stepStatus(q, *store_, status);
  if (status != Status::Success) return status;
  // changes() tells whether a row was deleted; zero rows means missing value or deleted key, told
  // apart below.
  if (store_->changes() > 0) return Status::Success;
  return store_->keyExists(id_) ? Status::FileNotFound : Status::KeyDeleted;
}

Status RegKey::deleteKey(std::string_view subPath) {
  if (!store_) return Status::InvalidHandle;
  if (!writable_) return Status::AccessDenied;
  std::lock_guard lock(store_->mutex());
  // The scope is opened before resolving so the lookup and the delete happen in the same
  // transaction.
  WriteScope scope(*store_);
  if (scope.status() != Status::Success) return scope.status();
  std::int64_t target = 0;
  std::string path;
  // storedPath is filled but not used here.
  if (Status st = resolve(*store_, id_, path_, subPath, target, path); st != Status::Success) {
    return st;
  }
  // The root of a hive cannot go, nor a key that still has subkeys.
  if (target == HiveStore::kRootId || store_->hasChildren(target)) return Status::AccessDenied;
  auto q = store_->prepare("DELETE FROM keys WHERE id = ?");
  q.bind(1, target);
  Status status;
  stepStatus(q, *store_, status);
  if (status != Status::Success) return status;
  return scope.commit();
}

Status RegKey::deleteTree(std::string_view subPath) {
  if (!store_) return Status::InvalidHandle;
  if (!writable_) return Status::AccessDenied;
  std::lock_guard lock(store_->mutex());
  WriteScope scope(*store_);
  if (scope.status() != Status::Success) return scope.status();
  std::int64_t target = 0;
  std::string path;
  if (Status st = resolve(*store_, id_, path_, subPath, target, path); st != Status::Success) {
    return st;
  }
  Status status;
  // With an empty subPath, or one resolving to this key or to the root, only the children and this
  // key's values go; rows deeper than the children depend on the cascades the kMaxDepth note
  // mentions.
  if (target == id_ || target == HiveStore::kRootId) {
    // Everything below the key goes; the key itself stays.
    auto keys = store_->prepare("DELETE FROM keys WHERE parent = ?");
    keys.bind(1, target);
    stepStatus(keys, *store_, status);
    if (status != Status::Success) return status;
    auto vals = store_->prepare("DELETE FROM key_values WHERE key_id = ?");
    vals.bind(1, target);
    stepStatus(vals, *store_, status);
  } else {
    // Deleting the one row removes the subtree through those cascades.
    auto q = store_->prepare("DELETE FROM keys WHERE id = ?");
    q.bind(1, target);
    stepStatus(q, *store_, status);
  }
  if (status != Status::Success) return status;
  return scope.commit();
}

Batch::Batch(Hive hive) {
  store_ = storeFor(hive, status_);
  if (!store_) return;
  // The lock is held until the destructor, so the owning thread's RegKey calls go on while other
  // threads of the process wait.
  store_->mutex().lock();
  // Inside an enclosing Batch that failed, this one inherits the failure instead of starting.
  if (auto failed = store_->failedBatch()) {
    status_ = *failed;
  } else {
    status_ = store_->begin();
  }
  // Pushed so writes in this scope fail, and popped again by commit() or rollback().
  if (status_ != Status::Success) store_->pushFailedBatch(status_);
}

Batch::~Batch() {
  if (!store_) return;
  // After commit() this is a no-op because done_ is set; otherwise uncommitted changes are undone
  // before unlocking.
  rollback();
  store_->mutex().unlock();
}

Status Batch::commit() {
  if (!store_) return status_;
  // A second commit, or one after rollback(), gives InvalidHandle.
  if (done_) return Status::InvalidHandle;
  done_ = true;
  if (status_ != Status::Success) {
    // A failed batch never started a transaction, so it only removes its recorded failure and
    // reports the original status.
    store_->popFailedBatch();
    return status_;
  }
  return store_->commit();
}

void Batch::rollback() {
  if (!store_ || done_) return;
  done_ = true;
  if (status_ != Status::Success) {
    store_->popFailedBatch();
  } else {
    store_->rollback();
  }
}

std::optional<Hive> hiveFromName(std::string_view name) {
  auto fold = foldName(name);
  if (!fold) return std::nullopt;
  // The folded forms are compared with upper-case names, so "hkcu" and "Hkey_Current_User" both
  // match.
  if (*fold == "HKEY_CURRENT_USER" || *fold == "HKCU") return Hive::CurrentUser;
  if (*fold == "HKEY_LOCAL_MACHINE" || *fold == "HKLM") return Hive::LocalMachine;
  return std::nullopt;
}

const char* hiveName(Hive hive) {
  // Any hive other than CurrentUser prints as the local machine.
  return hive == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

}  // namespace kelm::registry
