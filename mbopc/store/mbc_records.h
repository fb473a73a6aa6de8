#pragma once
// Configuration files (".mbc") at the record level: the archive's layout of
// node records, without the node classes. A file is the string
// "Mb_ObArchive" and the root's children block; a children block is the
// string "childs", a 32-bit count and, per child, its type name and its
// record. A record is the common part (version, name, counters, protection,
// description, identity) and then its kind's 32-bit fields and, for kinds
// that hold children, their children block.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::mbopc {

inline constexpr std::string_view mbc_signature = "Mb_ObArchive";
inline constexpr std::string_view mbc_children_tag = "childs";
inline constexpr std::int32_t mbc_record_version = 1003;

// Shown, with the title "Ошибка", when a file cannot be loaded.
inline constexpr std::string_view mbc_format_message = "Неверный формат файла конфигурации.";

// The layout of one kind: its fields in file order, named by their stored
// keys, and whether a children block follows them.
struct mbc_kind {
  std::string_view type;
  std::span<const std::string_view> fields;
  bool has_children;
};

// The kind of a type name, or nullptr for a type the files do not hold.
const mbc_kind* find_mbc_kind(std::string_view type);

struct mbc_record {
  std::string type;
  std::int32_t version = mbc_record_version;  // as read; always written as 1003
  std::string name;
  std::int32_t child_counter = 0;
  std::int32_t group_counter = 0;
  std::int32_t protection = 0;
  std::string description;
  std::optional<std::string> identity;  // the GUID text, when the file has one
  std::vector<std::int32_t> fields;     // the kind's fields, in file order
  std::vector<mbc_record> children;

  // A field by its stored key (e.g. "baud"), or nothing when the kind has no
  // such field.
  std::optional<std::int32_t> field(std::string_view key) const;
  // Sets a field by its stored key; false when the kind has no such field.
  bool set_field(std::string_view key, std::int32_t value);

  // A record of a known kind with all its fields 0.
  static mbc_record of_kind(const mbc_kind& kind);

  bool operator==(const mbc_record&) const = default;
};

enum mbc_status : int {
  mbc_ok = 0,
  mbc_bad_signature = 1,     // not "Mb_ObArchive"
  mbc_truncated = 2,         // the bytes end inside a value
  mbc_bad_children_tag = 3,  // a children block not starting with "childs"
  mbc_unknown_type = 4,      // a type name the files do not hold
  mbc_newer_version = 5,     // a record version above 1003
  mbc_bad_flag = 6,          // an identity flag other than 0 or 1
  mbc_too_deep = 7,          // records nested deeper than any configuration
  mbc_bad_count = 8,         // a negative children count
};

struct mbc_read_error {
  int status = mbc_ok;
  std::size_t offset = 0;  // where reading stopped

  explicit operator bool() const { return status != mbc_ok; }
};

// Short English description of a status, for logs and the command line.
std::string_view mbc_status_text(int status);

// The whole file for the root's children (the ports). False, with `out`
// untouched, when a record's type is not a known kind, its field count is
// not its kind's, or it has children its kind cannot hold.
bool write_mbc(const std::vector<mbc_record>& root_children, std::string& out);

// Reads a whole file. On failure `root_children` is left as it was.
mbc_read_error read_mbc(std::string_view bytes, std::vector<mbc_record>& root_children);

}  // namespace kelm::mbopc
