/*
 * Converts between the live configuration tree and the file's records by way of an in-memory
 * stored form. Saving runs save_tree into a memory_storage and turns each saved node into an
 * mbc_record. Loading builds a memory_storage from the records and hands it to load_children. The
 * file functions wrap this with write_mbc or read_mbc and whole-file input and output, and return
 * a file_result. A load parses all the bytes before the root is touched, so a refused file changes
 * nothing; nodes that parse but cannot be placed are only collected as problem lines.
 */
#include "mbopc/store/mbc_configuration.h"

#include "mbopc/model/node_storage.h"

namespace kelm::mbopc {
namespace {

// Fields a record carries outside its kind's list.
constexpr std::string_view key_type = "type";
constexpr std::string_view key_name = "name";
constexpr std::string_view key_description = "description";
constexpr std::string_view key_identity = "objId";
constexpr std::string_view key_child_counter = "lastCh";
constexpr std::string_view key_group_counter = "lastGr";
constexpr std::string_view key_protection = "ro";

// A missing or non-numeric key reads as 0, and a stored value is narrowed by the cast to the 32
// bits a record field holds.
std::int32_t number_of(const memory_storage& from, std::string_view key) {
  return static_cast<std::int32_t>(from.read_number(key).value_or(0));
}

// A saved node's values as its record; false for a kind files do not hold.
bool to_record(const memory_storage& from, mbc_record& out) {
  // A node without a type, or with a type no kind names, finds no kind, so the caller drops it
  // together with its whole subtree.
  const mbc_kind* kind = find_mbc_kind(from.read_text(key_type).value_or(""));
  if (!kind) return false;
  // Starting from of_kind gives fields the kind's length, all 0, so the loop below can index
  // fields by the kind's positions.
  out = mbc_record::of_kind(*kind);
  out.name = from.read_text(key_name).value_or("");
  out.child_counter = number_of(from, key_child_counter);
  out.group_counter = number_of(from, key_group_counter);
  out.protection = number_of(from, key_protection);
  out.description = from.read_text(key_description).value_or("");
  // An absent identity reads as kZeroObjId, and any zero id leaves identity empty, so the writer
  // later emits flag 0 instead of identity text.
  const std::string identity = from.read_text(key_identity).value_or(kZeroObjId);
  if (!is_zero_obj_id(identity)) out.identity = identity;
  for (std::size_t i = 0; i < kind->fields.size(); ++i) {
    out.fields[i] = number_of(from, kind->fields[i]);
  }
  // Only kinds that hold a children block read children, so stored children under a variable are
  // dropped here.
  if (!kind->has_children) return true;
  for (std::size_t i = 0; i < from.child_count(); ++i) {
    mbc_record child;
    // An unknown child kind is skipped on its own; its siblings still go into the record.
    if (to_record(from.child(i), child)) out.children.push_back(std::move(child));
  }
  return true;
}

// Mirror of to_record: every common key is written, even zero counters and an empty description,
// and the fields under their kind's keys.
void from_record(const mbc_record& record, memory_storage& to) {
  to.write_text(key_type, record.type);
  to.write_text(key_name, record.name);
  to.write_number(key_child_counter, record.child_counter);
  to.write_number(key_group_counter, record.group_counter);
  to.write_number(key_protection, record.protection);
  to.write_text(key_description, record.description);
  // No identity is stored as kZeroObjId, which to_record turns back into no identity, so a round
  // trip keeps it absent.
  to.write_text(key_identity, record.identity.value_or(kZeroObjId));
  // An unknown type writes only the common keys; bounding by both sizes keeps a record with too
  // few fields from being indexed past its end.
  if (const mbc_kind* kind = find_mbc_kind(record.type)) {
    for (std::size_t i = 0; i < kind->fields.size() && i < record.fields.size(); ++i) {
      to.write_number(kind->fields[i], record.fields[i]);
    }
  }
  // Each child gets a fresh child storage in list order, whatever the parent's kind.
  for (const mbc_record& child : record.children) from_record(child, to.new_child());
}

}  // namespace

file_result format_refusal(std::string detail) {
  file_result r;
  r.ok = false;
  r.message = std::string(mbc_format_message);
  r.detail = std::move(detail);
  return r;
}

// The root itself becomes no record: its saved children form the file's top-level list, and any
// child whose type no kind names is left out.
std::vector<mbc_record> configuration_records(const config_node& root) {
  memory_storage saved;
  save_tree(root, saved);
  std::vector<mbc_record> records;
  for (std::size_t i = 0; i < saved.child_count(); ++i) {
    mbc_record record;
    if (to_record(saved.child(i), record)) records.push_back(std::move(record));
  }
  return records;
}

void load_configuration_records(config_node& root, const std::vector<mbc_record>& records,
                                const load_context& context, const load_problem& problem) {
  memory_storage stored;
  // The whole stored form is built before root is touched, so clearing its children below is the
  // first change to the tree.
  for (const mbc_record& record : records) from_record(record, stored.new_child());
  // The old tree gives its COM numbers and addresses back first.
  root.clear_children();
  load_children(root, stored, context, problem);
}

std::string configuration_file_bytes(const config_node& root) {
  std::string bytes;
  // The result of write_mbc is not checked: on refusal bytes stays as it was, empty, so the
  // function returns an empty string.
  write_mbc(configuration_records(root), bytes);
  return bytes;
}

file_result save_configuration_file(const config_node& root, const std::string& path,
                                    const write_call& write_some) {
  file_result result;
  std::string bytes;
  // Records are built and checked before any file is opened, so a tree that write_mbc refuses
  // never reaches replace_file and the old file stays.
  if (!write_mbc(configuration_records(root), bytes)) {
    result.ok = false;
    result.message = std::string(mbc_save_message);
    result.detail = "the tree holds a node that files cannot hold";
    return result;
  }
  std::string reason;
  // The full byte string goes to replace_file at once; write_some, when set, is passed through as
  // the writer, which the tests use to inject short writes and a full disk.
  if (!replace_file(path, bytes, reason, write_some)) {
    result.ok = false;
    result.message = std::string(mbc_save_message);
    result.detail = path + ": " + reason;
  }
  return result;
}

file_result load_configuration_bytes(config_node& root, std::string_view bytes,
                                     const load_context& context) {
  std::vector<mbc_record> records;
  // Parsing goes into a local vector, and on any error the function returns before
  // load_configuration_records, so root keeps its children; the detail gives the status text and
  // the offset where reading stopped.
  if (const mbc_read_error error = read_mbc(bytes, records)) {
    return format_refusal(std::string(mbc_status_text(error.status)) + " at byte " +
                          std::to_string(error.offset));
  }
  file_result result;
  // A file that parses is accepted: ok stays true even when nodes are dropped, which shows only in
  // problems.
  load_configuration_records(
      root, records, context,
      [&](const config_node& parent, std::string_view type, std::string_view reason) {
        result.problems.push_back(problem_line(parent, type, reason));
      });
  return result;
}

file_result load_configuration_file(config_node& root, const std::string& path,
                                    const load_context& context) {
  std::string bytes;
  std::string reason;
  // A file that cannot be read gets the same format message as a malformed one, with the path and
  // reason as the detail.
  if (!read_whole_file(path, bytes, reason)) return format_refusal(path + ": " + reason);
  return load_configuration_bytes(root, bytes, context);
}

}  // namespace kelm::mbopc
