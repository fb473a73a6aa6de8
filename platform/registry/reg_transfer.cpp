/*
 * Carries registry content to and from .reg text. Export walks a key's subtree into RegFileKey
 * records for formatRegFile. Import parses the whole file first, then opens a Batch for each hive
 * the file names, and applies the entries in file order through one current key handle, so value
 * lines land in the key most recently named. Any refused change returns early, and the batches'
 * destructors then undo everything already applied.
 */
#include "platform/registry/reg_transfer.h"

#include <memory>
#include <optional>

namespace kelm::registry {
namespace {

// Depth-first: each parent comes before its subkeys, which follow subkeyNames order (sorted by
// folded name). A subkey that fails to open is left out instead of failing the export.
void collect(const RegKey& key, std::vector<RegFileKey>& out) {
  out.push_back({key.hive(), key.path(), key.values()});
  for (const auto& name : key.subkeyNames()) {
    RegKey sub;
    if (sub.open(key, name, Access::Read) == Status::Success) collect(sub, out);
  }
}

// Deleting something already absent counts as done, so a delete line for a missing key or value
// does not stop the import.
bool toleratedMiss(Status st) {
  return st == Status::Success || st == Status::FileNotFound;
}

}  // namespace

ImportResult importRegFile(std::string_view fileBytes) {
  ImportResult result;
  RegFileParse parsed = parseRegFile(fileBytes);
  if (!parsed.ok()) {
    result.status = Status::InvalidParameter;
    result.errorLine = parsed.errorLine;
    result.message = parsed.error;
    return result;
  }
  // One batch per hive the file touches, all started before any change so a
  // hive that cannot be written stops the import before it begins. They are
  // taken in a fixed order so two imports never wait for each other.
  std::optional<Batch> batches[2];
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    const RegFileEntry* first = nullptr;
    for (const auto& e : parsed.entries) {
      if (e.hive == hive) {
        first = &e;
        break;
      }
    }
    if (!first) continue;
    // Slot 0 is the current user's, slot 1 the local machine's. emplace starts the transaction,
    // which holds the hive until the optional is destroyed at the end of this function.
    auto& batch = batches[hive == Hive::CurrentUser ? 0 : 1];
    batch.emplace(hive);
    if (batch->status() != Status::Success) {
      result.status = batch->status();
      result.errorLine = first->line;
      result.message =
          std::string("cannot change ") + hiveName(hive) + ": " + statusName(batch->status());
      return result;
    }
  }
  // Zeroes the counts and returns a copy; once importRegFile returns it, the batches go out of
  // scope uncommitted and roll back every entry already applied.
  auto failAt = [&](const RegFileEntry& e, Status st) {
    result.status = st;
    result.errorLine = e.line;
    result.message = statusName(st);
    result.keys = result.values = 0;
    return result;
  };
  RegKey current;
  for (const auto& e : parsed.entries) {
    switch (e.kind) {
      case RegFileEntry::Kind::Key: {
        // Create mode also makes missing parents; the handle is replaced, so later value lines
        // write to this key.
        Status st = current.open(e.hive, e.keyPath, Access::Full, OpenMode::Create);
        if (st != Status::Success) return failAt(e, st);
        ++result.keys;
        break;
      }
      case RegFileEntry::Kind::DeleteKey: {
        // The current key handle is closed here; a value line before the next key line finds it
        // closed and fails with InvalidHandle.
        current.close();
        RegKey root;
        // An empty path opens the hive root, so keyPath is resolved from the top of the hive.
        Status st = root.open(e.hive, "", Access::Full);
        if (st == Status::Success) st = root.deleteTree(e.keyPath);
        if (!toleratedMiss(st)) return failAt(e, st);
        ++result.keys;
        break;
      }
      case RegFileEntry::Kind::SetValue: {
        Status st = current.writeValue(e.valueName, e.value);
        if (st != Status::Success) return failAt(e, st);
        ++result.values;
        break;
      }
      case RegFileEntry::Kind::DeleteValue: {
        Status st = current.deleteValue(e.valueName);
        if (!toleratedMiss(st)) return failAt(e, st);
        ++result.values;
        break;
      }
    }
  }
  // Commits in the order the batches were started, current user first.
  for (auto& batch : batches) {
    if (!batch) continue;
    if (Status st = batch->commit(); st != Status::Success) {
      result.status = st;
      result.message = statusName(st);
      return result;
    }
  }
  return result;
}

Status exportRegFile(Hive hive, std::string_view path, RegFormat format, std::string& fileBytes,
                     bool* lossy) {
  RegKey key;
  // Read access only; on failure fileBytes is left untouched.
  if (Status st = key.open(hive, path, Access::Read); st != Status::Success) return st;
  std::vector<RegFileKey> keys;
  collect(key, keys);
  fileBytes = formatRegFile(keys, format, lossy);
  return Status::Success;
}

}  // namespace kelm::registry
