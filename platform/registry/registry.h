#pragma once
// The settings registry: two hives (current user, local machine) of keys that
// hold named, typed values, as the programs knew it on Windows. Each hive is
// one SQLite database shared by every process of the user; keys and value
// names compare without regard to case and keep the case they were created
// with. Calls return Win32-style status codes, since the callers port Win32
// logic; nothing here throws.
//
// Handles are cheap and may be used from any thread; one thread's Batch
// keeps other threads of the process out of that hive until it ends.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::registry {

enum class Hive { CurrentUser, LocalMachine };

// The numbers are those of Win32, so ported code and messages match.
enum class Status : std::int32_t {
  Success = 0,             // ERROR_SUCCESS
  FileNotFound = 2,        // ERROR_FILE_NOT_FOUND: no such key or value
  AccessDenied = 5,        // ERROR_ACCESS_DENIED: read-only handle or hive
  InvalidHandle = 6,       // ERROR_INVALID_HANDLE: the key is not open
  InvalidParameter = 87,   // ERROR_INVALID_PARAMETER: bad name or path
  Busy = 170,              // ERROR_BUSY: another process held the hive too long
  MoreData = 234,          // ERROR_MORE_DATA
  NoMoreItems = 259,       // ERROR_NO_MORE_ITEMS
  BadDatabase = 1009,      // ERROR_BADDB: the hive file is unusable
  CantWrite = 1013,        // ERROR_CANTWRITE: the disk refused the change
  KeyDeleted = 1018,       // ERROR_KEY_DELETED: the open key was deleted
  DatatypeMismatch = 1629  // ERROR_DATATYPE_MISMATCH: value of another type
};

// A short English text for logs ("ERROR_FILE_NOT_FOUND").
const char* statusName(Status status);

// Value types with their Win32 numbers (also used in .reg files: hex(N)).
enum class ValueType : std::uint32_t {
  None = 0,      // REG_NONE
  Sz = 1,        // REG_SZ
  ExpandSz = 2,  // REG_EXPAND_SZ
  Binary = 3,    // REG_BINARY
  Dword = 4,     // REG_DWORD
  DwordBigEndian = 5,
  Link = 6,
  MultiSz = 7,  // REG_MULTI_SZ
  ResourceList = 8,
  FullResourceDescriptor = 9,
  ResourceRequirementsList = 10,
  Qword = 11  // REG_QWORD
};

// A value as stored. Texts (Sz, ExpandSz) are UTF-8 without a terminator;
// MultiSz is its UTF-8 strings each followed by one '\0'; Dword and Qword
// are little-endian; every other type keeps its bytes as they came.
struct Value {
  ValueType type = ValueType::None;
  std::string data;

  static Value dword(std::uint32_t v);
  static Value qword(std::uint64_t v);
  static Value string(std::string_view utf8, ValueType type = ValueType::Sz);
  static Value binary(std::string_view bytes, ValueType type = ValueType::Binary);
  static Value multiString(const std::vector<std::string>& utf8);

  // The typed view of the data; nothing when the type differs or the data
  // has the wrong size.
  std::optional<std::uint32_t> asDword() const;
  std::optional<std::uint64_t> asQword() const;
  std::optional<std::string> asString() const;  // Sz or ExpandSz
  std::optional<std::vector<std::string>> asMultiString() const;

  friend bool operator==(const Value&, const Value&) = default;
};

struct NamedValue {
  std::string name;  // "" is the key's default value
  Value value;
};

enum class Access { Read, Full };
enum class OpenMode { Existing, Create };

class HiveStore;

// An open key. Default-constructed it is closed; it closes itself when it
// goes out of scope. Paths are backslash-separated and relative to the hive
// root or to the parent key; empty components are ignored, so "A\\B",
// "\\A\\B\\" and "a\\b" name the same key.
class RegKey {
 public:
  RegKey() = default;
  RegKey(RegKey&&) noexcept = default;
  RegKey& operator=(RegKey&&) noexcept = default;
  RegKey(const RegKey&) = default;
  RegKey& operator=(const RegKey&) = default;
  ~RegKey() = default;

  // Opens (or with OpenMode::Create creates, with every missing parent) a
  // key. Access::Full on a hive that cannot be written gives AccessDenied.
  // On failure the handle is left closed.
  Status open(Hive hive, std::string_view path, Access access, OpenMode mode = OpenMode::Existing);
  Status open(const RegKey& parent, std::string_view subPath, Access access,
              OpenMode mode = OpenMode::Existing);
  void close();
  bool isOpen() const { return store_ != nullptr; }

  // The key's own name as created ("" for a hive root) and its full path
  // from the hive root.
  const std::string& path() const { return path_; }
  std::string name() const;
  Hive hive() const { return hive_; }

  // Reading. The typed reads give nothing when the value is missing, of
  // another type, or the key cannot be read; readValue tells which.
  Status readValue(std::string_view name, Value& out) const;
  std::optional<std::uint32_t> readDword(std::string_view name) const;
  std::optional<std::uint64_t> readQword(std::string_view name) const;
  std::optional<std::string> readString(std::string_view name) const;  // Sz, ExpandSz
  std::optional<std::string> readBinary(std::string_view name) const;  // bytes of any type
  std::optional<std::vector<std::string>> readMultiString(std::string_view name) const;
  bool hasValue(std::string_view name) const;

  // Writing replaces a value of any type; a value that already exists keeps
  // its name's case and its place in the value order.
  Status writeValue(std::string_view name, const Value& value);
  Status writeDword(std::string_view name, std::uint32_t v);
  Status writeQword(std::string_view name, std::uint64_t v);
  Status writeString(std::string_view name, std::string_view utf8);
  Status writeBinary(std::string_view name, std::string_view bytes);
  Status writeMultiString(std::string_view name, const std::vector<std::string>& utf8);

  // Enumeration: subkeys in Windows order (alphabetical without regard to
  // case), values in the order they were first written, as Windows keeps
  // them. A key that cannot be read enumerates as empty.
  std::vector<std::string> subkeyNames() const;
  std::vector<std::string> valueNames() const;
  std::vector<NamedValue> values() const;

  // Deleting. deleteKey removes a subkey only when it has no subkeys of its
  // own (AccessDenied otherwise, as RegDeleteKey); deleteTree removes the
  // subkey with everything below it, or with an empty path everything below
  // this key (the key itself stays), as RegDeleteTree.
  Status deleteValue(std::string_view name);
  Status deleteKey(std::string_view subPath);
  Status deleteTree(std::string_view subPath);

 private:
  std::shared_ptr<HiveStore> store_;
  Hive hive_ = Hive::CurrentUser;
  std::int64_t id_ = 0;
  std::string path_;
  bool writable_ = false;
};

// Groups every registry change that the current thread makes in one hive
// into one transaction: commit() makes them visible at once; a Batch that
// ends without commit() (an error, an early return) undoes them all, and a
// process killed in the middle leaves the hive as it was. Batches nest; only
// the outermost commits. While a Batch is open other threads of this
// process wait for that hive; other processes wait up to the busy time-out.
// A thread that needs batches in both hives opens the current user's first,
// so two such threads never wait for each other.
class Batch {
 public:
  explicit Batch(Hive hive);
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch();

  // Whether the transaction could be started (Busy, AccessDenied or
  // BadDatabase otherwise; then commit() reports the same and nothing in
  // the scope reaches the hive, since each change fails alone).
  Status status() const { return status_; }
  Status commit();
  void rollback();

 private:
  std::shared_ptr<HiveStore> store_;
  Status status_ = Status::Success;
  bool done_ = false;
};

// The database file of a hive: in $KELM_REGISTRY_DIR when that is set,
// otherwise $XDG_CONFIG_HOME/kelm (or ~/.config/kelm) for the current user
// and /var/lib/kelm for the local machine.
std::string hiveFile(Hive hive);

// "HKEY_CURRENT_USER", "HKCU", "HKEY_LOCAL_MACHINE", "HKLM" (any case).
std::optional<Hive> hiveFromName(std::string_view name);
const char* hiveName(Hive hive);  // the long form

// How long a call waits for another process that holds the hive before it
// gives Status::Busy (5000 ms unless set).
void setBusyTimeoutMs(int ms);

// Forgets this process's open databases, so the next open() reads
// KELM_REGISTRY_DIR again; handles opened before keep their own connection.
// A forked child calls it before touching the registry.
void closeAllHives();

}  // namespace kelm::registry
