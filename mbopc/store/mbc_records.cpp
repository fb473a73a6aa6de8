/*
 * Defines the five record kinds with their field keys in file order, and writes and reads the
 * archive layout of node records. Writing first checks the whole tree with writable, so write_mbc
 * either produces every byte or leaves its output alone; write_record and write_children then
 * recurse into each other, each child prefixed by its type name. Reading runs through
 * record_reader, which wraps an archive_reader and keeps the failure's status and position. Its
 * children and record methods call each other with the depth checked against max_depth, and
 * read_mbc hands out the result only after the whole file has been read.
 */
#include "mbopc/store/mbc_records.h"

#include <array>
#include <utility>

#include "mbopc/store/archive_stream.h"

namespace kelm::mbopc {
namespace {

// Key order is file order: the Nth key names the Nth 32-bit value after a record's common part.
constexpr std::array<std::string_view, 6> port_fields{"period",   "atype",  "baud",
                                                      "databits", "parity", "stopbits"};
constexpr std::array<std::string_view, 7> device_fields{
    "delay", "retries", "address", "proto", "answerTimeout", "maxOpRegs", "enableGrouping"};
constexpr std::array<std::string_view, 12> variable_fields{
    "dtype",       "sgn",        "order",      "readFunc",   "readOffset",   "writeFunc",
    "writeOffset", "datalength", "statusType", "statusFunc", "statusOffset", "statusOrder"};

// find_mbc_kind scans this table in order; only the variable kind, the last, carries no children
// block.
constexpr std::array<mbc_kind, 5> kinds{{
    {"serPort", port_fields, true},
    {"modbusDevice", device_fields, true},
    {"modbusVarGroup", {}, true},
    {"group", {}, true},
    {"modbusVariable", variable_fields, false},
}};

// Ports, devices, groups and variables are four levels; a file nesting
// records deeper than this is not a configuration.
constexpr std::size_t max_depth = 8;

// Versions from which the common part carries more.
constexpr std::int32_t first_version_with_description = 1001;
// Records are always written at mbc_record_version, so written files always carry both a
// description and the identity flag, while a version 1000 record has neither.
constexpr std::int32_t first_version_with_identity = 1002;

// `depth` of the record: the root's children are at 1.
bool writable(const mbc_record& record, std::size_t depth) {
  const mbc_kind* kind = find_mbc_kind(record.type);
  // Refuses unknown types, nesting past max_depth and a field count other than the kind's, since
  // the reader takes the count from the kind and would misread any other.
  if (!kind || depth > max_depth || record.fields.size() != kind->fields.size()) return false;
  // The layout of a childless kind has no children block, so children there could not be written.
  if (!kind->has_children && !record.children.empty()) return false;
  for (const auto& child : record.children) {
    if (!writable(child, depth + 1)) return false;
  }
  return true;
}

// Declared ahead because records and children blocks recurse into each other.
void write_children(archive_writer& out, const std::vector<mbc_record>& children);

void write_record(archive_writer& out, const mbc_record& record) {
  out.write_int32(mbc_record_version);
  out.write_string(record.name);
  out.write_int32(record.child_counter);
  out.write_int32(record.group_counter);
  out.write_int32(record.protection);
  out.write_string(record.description);
  // The identity is a one-byte flag, followed by its text only when the flag is set; the reader
  // accepts only 0 or 1.
  out.write_bool(record.identity.has_value());
  if (record.identity) out.write_string(*record.identity);
  for (std::int32_t value : record.fields) out.write_int32(value);
  // The kind is used without a null check: write_mbc has run writable over the whole tree first,
  // so every type here is known.
  if (find_mbc_kind(record.type)->has_children) write_children(out, record.children);
}

void write_children(archive_writer& out, const std::vector<mbc_record>& children) {
  out.write_string(mbc_children_tag);
  // The count is a signed 32-bit value; the reader refuses a negative one.
  out.write_int32(static_cast<std::int32_t>(children.size()));
  for (const auto& child : children) {
    // The type name precedes the record so the reader can choose the kind's layout before reading
    // the record.
    out.write_string(child.type);
    write_record(out, child);
  }
}

class record_reader {
 public:
  explicit record_reader(std::string_view bytes) : in_(bytes) {}

  bool signature() {
    std::string text;
    if (!in_.read_string(text)) return fail(mbc_truncated);
    // A string that cannot be read at all counts as truncated, so an empty file is reported as
    // truncated, not as a wrong signature.
    return text == mbc_signature || fail(mbc_bad_signature);
  }

  // Reads the children block of a record at `depth` (the root is at 0).
  bool children(std::vector<mbc_record>& out, std::size_t depth) {
    std::string tag;
    if (!in_.read_string(tag)) return fail(mbc_truncated);
    if (tag != mbc_children_tag) return fail(mbc_bad_children_tag);
    std::int32_t count = 0;
    if (!in_.read_int32(count)) return fail(mbc_truncated);
    if (count < 0) return fail(mbc_bad_count);
    // The count is not trusted for allocation: each child is read first.
    for (std::int32_t i = 0; i < count; ++i) {
      // Checked per child, so an empty block is always accepted; a block at depth 8 fails on its
      // first child, and a record nested nine levels down is refused.
      if (depth + 1 > max_depth) return fail(mbc_too_deep);
      mbc_record child;
      if (!in_.read_string(child.type)) return fail(mbc_truncated);
      const mbc_kind* kind = find_mbc_kind(child.type);
      // An unknown type stops the whole read, since the length of its record is unknown and
      // nothing after it could be found.
      if (!kind) return fail(mbc_unknown_type);
      if (!record(child, *kind, depth)) return false;
      out.push_back(std::move(child));
    }
    return true;
  }

  const mbc_read_error& error() const { return error_; }

 private:
  bool fail(int status) {
    // The offset is the reader's position when reading gave up; a failed string read leaves it at
    // that string's start.
    error_ = {status, in_.position()};
    return false;
  }

  // These turn a short read into mbc_truncated, so record can chain reads with || and stop at the
  // first failure.
  bool int32(std::int32_t& value) { return in_.read_int32(value) || fail(mbc_truncated); }
  bool string(std::string& value) { return in_.read_string(value) || fail(mbc_truncated); }

  bool record(mbc_record& r, const mbc_kind& kind, std::size_t depth) {
    if (!int32(r.version)) return false;
    // An older version reads on through the gated parts below; a newer one is refused because its
    // extra parts are unknown.
    if (r.version > mbc_record_version) return fail(mbc_newer_version);
    if (!string(r.name) || !int32(r.child_counter) || !int32(r.group_counter) ||
        !int32(r.protection)) {
      return false;
    }
    // For example, version 1001 reads a description but no identity flag, while 1002 and 1003 read
    // both.
    if (r.version >= first_version_with_description && !string(r.description)) return false;
    if (r.version >= first_version_with_identity) {
      std::uint8_t flag = 0;
      if (!in_.read_byte(flag)) return fail(mbc_truncated);
      if (flag > 1) return fail(mbc_bad_flag);
      if (flag == 1) {
        std::string identity;
        if (!string(identity)) return false;
        r.identity = std::move(identity);
      }
    }
    // The field count comes from the kind, as the file stores none.
    r.fields.resize(kind.fields.size());
    for (auto& value : r.fields) {
      if (!int32(value)) return false;
    }
    // The version read stays in the record, so an older record compares unequal to one built
    // fresh, whose version is mbc_record_version.
    return !kind.has_children || children(r.children, depth + 1);
  }

  archive_reader in_;
  mbc_read_error error_;
};

}  // namespace

// The pointer refers into the static table and stays valid for the whole program.
const mbc_kind* find_mbc_kind(std::string_view type) {
  for (const auto& kind : kinds) {
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

// The version keeps its default, mbc_record_version.
mbc_record mbc_record::of_kind(const mbc_kind& kind) {
  mbc_record record;
  record.type = std::string(kind.type);
  record.fields.assign(kind.fields.size(), 0);
  return record;
}

std::optional<std::int32_t> mbc_record::field(std::string_view key) const {
  const mbc_kind* kind = find_mbc_kind(type);
  if (!kind) return std::nullopt;
  // Bounding by both sizes makes a record whose fields vector was shortened yield nothing instead
  // of reading past its end.
  for (std::size_t i = 0; i < kind->fields.size() && i < fields.size(); ++i) {
    if (kind->fields[i] == key) return fields[i];
  }
  return std::nullopt;
}

bool mbc_record::set_field(std::string_view key, std::int32_t value) {
  const mbc_kind* kind = find_mbc_kind(type);
  if (!kind) return false;
  for (std::size_t i = 0; i < kind->fields.size() && i < fields.size(); ++i) {
    if (kind->fields[i] == key) {
      fields[i] = value;
      return true;
    }
  }
  return false;
}

std::string_view mbc_status_text(int status) {
  // A status outside this switch falls through to the final return.
  switch (status) {
    case mbc_ok:
      return "ok";
    case mbc_bad_signature:
      return "not a configuration file (no \"Mb_ObArchive\" signature)";
    case mbc_truncated:
      return "the file ends inside a value";
    case mbc_bad_children_tag:
      return "a children block does not start with \"childs\"";
    case mbc_unknown_type:
      return "unknown node type";
    case mbc_newer_version:
      return "record written by a newer version";
    case mbc_bad_flag:
      return "identity flag is neither 0 nor 1";
    case mbc_too_deep:
      return "records nested too deeply";
    case mbc_bad_count:
      return "negative number of children";
  }
  return "unknown error";
}

bool write_mbc(const std::vector<mbc_record>& root_children, std::string& out) {
  for (const auto& child : root_children) {
    // The root's children are at depth 1; every one is checked before any byte is written.
    if (!writable(child, 1)) return false;
  }
  archive_writer writer;
  writer.write_string(mbc_signature);
  write_children(writer, root_children);
  // out is assigned only here, after all bytes exist, which keeps it untouched on refusal.
  out = writer.take();
  return true;
}

mbc_read_error read_mbc(std::string_view bytes, std::vector<mbc_record>& root_children) {
  record_reader reader(bytes);
  std::vector<mbc_record> children;
  // Children are read into a local vector so a failure part way leaves root_children as it was;
  // error() then holds the status and offset.
  if (!reader.signature() || !reader.children(children, 0)) return reader.error();
  root_children = std::move(children);
  return {};
}

}  // namespace kelm::mbopc
