/*
 * Implements a reg.exe-style command line over the KELM registry. runKelmreg handles help, parses
 * the arguments after the verb into positional words and lower-cased switches, then dispatches to
 * query, add, remove, exportKey or importFile. Each verb turns KEY into a hive and path, opens a
 * RegKey and maps a failing Status to a message through failWith. Overwrites and deletions ask
 * through confirm only when interactive; otherwise they need /f, or /y for export. Every failure,
 * usage errors included, exits with 1.
 */
#include "tools/kelmreg/kelmreg.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/name_fold.h"
#include "platform/registry/reg_transfer.h"
#include "platform/registry/registry.h"

namespace kelm::tools {
namespace {

using registry::Access;
using registry::Hive;
using registry::OpenMode;
using registry::RegKey;
using registry::Status;
using registry::Value;
using registry::ValueType;

// Printed to out with exit 0 when help is asked for, and to err with exit 1 when no verb is given.
constexpr const char* kUsage =
    "kelmreg: the KELM settings registry, with the verbs of Windows' reg.exe.\n"
    "\n"
    "  kelmreg query KEY [/v NAME | /ve] [/s]\n"
    "  kelmreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  kelmreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  kelmreg export KEY FILE [/y] [/regedit4]\n"
    "  kelmreg import FILE\n"
    "  kelmreg --help\n"
    "\n"
    "KEY is HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE (or HKCU, HKLM), then the\n"
    "key path with backslashes; quote it in the shell: 'HKCU\\Software\\Kelm'.\n"
    "  /v NAME     a value; /ve the key's default value; /va all its values\n"
    "  /s          query: the subkeys too; add: the REG_MULTI_SZ separator\n"
    "              (default \\0)\n"
    "  /t TYPE     REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD,\n"
    "              REG_QWORD, REG_BINARY, REG_NONE\n"
    "  /d DATA     numbers in decimal or 0x hex; REG_BINARY as hex digits\n"
    "  /f, /y      change or overwrite without asking\n"
    "  /regedit4   export a REGEDIT4 file (Windows-1251) instead of the\n"
    "              \"Windows Registry Editor Version 5.00\" one (UTF-16)\n"
    "\n"
    "Export and import use .reg files as regedit writes them, so settings\n"
    "exported on Windows (HKEY_CURRENT_USER\\Software\\Kelm) import here.\n"
    "The registry lives in $KELM_REGISTRY_DIR when that is set.\n";

constexpr const char* kDone = "The operation completed successfully.";
// failWith prints this for Status::FileNotFound, which also covers a missing key on query or
// delete.
constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // lower-case switch -> argument

  bool has(const std::string& o) const { return options.count(o) != 0; }
  std::string get(const std::string& o) const {
    auto it = options.find(o);
    return it == options.end() ? std::string() : it->second;
  }
};

// Lowers ASCII letters only. UTF-8 bytes of other scripts pass through unchanged, so only switch
// names, verbs and type names are really case-folded.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Switches are the known ones only, so a file path such as /tmp/a.reg stays
// an argument.
std::optional<Args> parseArgs(int argc, char** argv, std::ostream& err) {
  // The bool says whether the switch consumes the next argument. /s is false here because only add
  // gives it a value (the separator).
  static const std::map<std::string, bool> known = {
      {"v", true},  {"ve", false}, {"va", false}, {"t", true},         {"d", true},
      {"f", false}, {"y", false},  {"s", false},  {"regedit4", false},
  };
  Args args;
  // Starts at 2 because argv[1] is the verb, which runKelmreg reads itself.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Only a known name after / or - is a switch, e.g. /tmp/a.reg lowers to "tmp/a.reg", is not in
    // the table and stays positional. A lone "/" or "-" is also positional.
    if (a.size() > 1 && (a[0] == '/' || a[0] == '-')) {
      auto it = known.find(lower(a.substr(1)));
      if (it != known.end()) {
        std::string value;
        // For "add K /s , /d a,b" the comma is taken as /s's value. For query, /s takes nothing
        // and means recurse.
        const bool takesValue = it->second || (it->first == "s" && lower(argv[1]) == "add");
        if (takesValue) {
          // A value switch at the very end, e.g. "add K /v", is an error, and the caller exits 1.
          if (i + 1 >= argc) {
            err << "ERROR: " << a << " needs a value.\n";
            return std::nullopt;
          }
          value = argv[++i];
        }
        // Stored under the table's lower-case key, so /V and -v both land on "v". A repeated
        // switch keeps the last value.
        args.options[it->first] = value;
        continue;
      }
    }
    args.positional.push_back(a);
  }
  return args;
}

struct KeyName {
  Hive hive;
  std::string path;
};

// The text before the first backslash names the hive. With no backslash the path is empty, which
// means the hive root. Any hive name hiveFromName does not accept is refused here.
std::optional<KeyName> parseKey(const std::string& text, std::ostream& err) {
  const auto slash = text.find('\\');
  auto hive = registry::hiveFromName(text.substr(0, slash));
  if (!hive) {
    err << "ERROR: Invalid key name \"" << text
        << "\": it must start with HKEY_CURRENT_USER (HKCU) or HKEY_LOCAL_MACHINE (HKLM).\n";
    return std::nullopt;
  }
  return KeyName{*hive, slash == std::string::npos ? std::string() : text.substr(slash + 1)};
}

// Built from the opened key rather than the typed text, so output shows the long hive name
// (HKEY_CURRENT_USER for HKCU) and the path as RegKey reports it.
std::string fullName(const RegKey& key) {
  std::string s = registry::hiveName(key.hive());
  if (!key.path().empty()) s += "\\" + key.path();
  return s;
}

// Every type is printable. Types without a case here show as REG_UNKNOWN.
const char* typeName(ValueType t) {
  switch (t) {
    case ValueType::None:
      return "REG_NONE";
    case ValueType::Sz:
      return "REG_SZ";
    case ValueType::ExpandSz:
      return "REG_EXPAND_SZ";
    case ValueType::Binary:
      return "REG_BINARY";
    case ValueType::Dword:
      return "REG_DWORD";
    case ValueType::DwordBigEndian:
      return "REG_DWORD_BIG_ENDIAN";
    case ValueType::Link:
      return "REG_LINK";
    case ValueType::MultiSz:
      return "REG_MULTI_SZ";
    case ValueType::Qword:
      return "REG_QWORD";
    default:
      return "REG_UNKNOWN";
  }
}

// Only these seven types are accepted for /t, in any letter case. REG_DWORD_BIG_ENDIAN and
// REG_LINK can be displayed by typeName but not written.
std::optional<ValueType> typeFromName(const std::string& name) {
  static const std::map<std::string, ValueType> types = {
      {"reg_sz", ValueType::Sz},
      {"reg_expand_sz", ValueType::ExpandSz},
      {"reg_multi_sz", ValueType::MultiSz},
      {"reg_dword", ValueType::Dword},
      {"reg_qword", ValueType::Qword},
      {"reg_binary", ValueType::Binary},
      {"reg_none", ValueType::None},
  };
  auto it = types.find(lower(name));
  if (it == types.end()) return std::nullopt;
  return it->second;
}

// Two upper-case digits per byte, high nibble first, e.g. bytes 0x00 0xFF 0x10 give "00FF10".
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

// The data column of reg.exe's query output.
std::string display(const Value& v) {
  // 32 bytes hold "0x", the 16 hex digits of the largest 64-bit value and the terminating NUL.
  char buf[32];
  if (auto d = v.asDword()) {
    std::snprintf(buf, sizeof buf, "0x%x", *d);
    return buf;
  }
  if (auto q = v.asQword()) {
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(*q));
    return buf;
  }
  if (auto s = v.asString()) return *s;
  if (auto m = v.asMultiString()) {
    std::string out;
    for (std::size_t i = 0; i < m->size(); ++i) out += (i ? "\\0" : "") + (*m)[i];
    return out;
  }
  return hex(v.data);
}

// An empty name is the key's default value and prints as (Default).
void printValue(std::ostream& out, const registry::NamedValue& nv) {
  out << "    " << (nv.name.empty() ? "(Default)" : nv.name) << "    " << typeName(nv.value.type)
      << "    " << display(nv.value) << "\n";
}

// Only "y" or "yes", in any case, count as yes. Anything else declines, including trailing spaces
// or an empty line at end of input.
bool confirm(std::istream& in, std::ostream& out, const std::string& question) {
  out << question << " (Yes/No)? " << std::flush;
  std::string answer;
  std::getline(in, answer);
  answer = lower(answer);
  return answer == "y" || answer == "yes";
}

// Always returns 1, so callers can write return failWith(...).
int failWith(std::ostream& err, Status st) {
  if (st == Status::FileNotFound) {
    err << kNotFound << "\n";
  } else if (st == Status::AccessDenied) {
    err << "ERROR: Access is denied.\n";
  } else if (st == Status::Busy) {
    err << "ERROR: The registry is in use by another program; try again.\n";
  } else {
    err << "ERROR: " << registry::statusName(st) << "\n";
  }
  return 1;
}

// The value the /v, /ve switches name; nothing when neither is given.
std::optional<std::string> valueNameOf(const Args& args) {
  if (args.has("ve")) return std::string();
  if (args.has("v")) return args.get("v");
  return std::nullopt;
}

// Prints the key's header and values. Without recursion, each direct subkey follows as just its
// full name, each preceded by a newline, plus one closing newline if there were any. With
// recursion, each subkey repeats the full header-and-values form. A subkey that fails to open is
// skipped without a message.
void queryKey(const RegKey& key, bool recursive, std::ostream& out) {
  out << "\n" << fullName(key) << "\n";
  for (const auto& nv : key.values()) printValue(out, nv);
  for (const auto& name : key.subkeyNames()) {
    RegKey sub;
    if (sub.open(key, name, Access::Read) != Status::Success) continue;
    if (recursive) {
      queryKey(sub, true, out);
    } else {
      out << "\n" << fullName(sub);
    }
  }
  if (!recursive && !key.subkeyNames().empty()) out << "\n";
}

int query(const Args& args, std::ostream& out, std::ostream& err) {
  // Exactly one positional KEY is required. Extra words are refused, not ignored.
  if (args.positional.size() != 1) {
    err << "ERROR: query needs one KEY. See kelmreg --help.\n";
    return 1;
  }
  auto name = parseKey(args.positional[0], err);
  if (!name) return 1;
  RegKey key;
  if (Status st = key.open(name->hive, name->path, Access::Read); st != Status::Success) {
    return failWith(err, st);
  }
  // A named value is read and printed alone; without /v or /ve the whole key is listed.
  if (auto valueName = valueNameOf(args)) {
    Value v;
    if (Status st = key.readValue(*valueName, v); st != Status::Success) return failWith(err, st);
    // Shown with the name as stored, whatever case was asked for.
    std::string stored = *valueName;
    // Uses the last stored name that folds equal to the requested one. If none matches, the typed
    // name is shown.
    for (const auto& nv : key.values()) {
      if (registry::foldName(nv.name) == registry::foldName(*valueName)) stored = nv.name;
    }
    out << "\n" << fullName(key) << "\n";
    printValue(out, {stored, v});
    out << "\n";
    return 0;
  }
  // For query, /s was parsed without a value, so has("s") is the recurse flag.
  queryKey(key, args.has("s"), out);
  return 0;
}

// Accepts decimal or 0x-prefixed hex, and the digits must use up the whole string. For example,
// "12abc" stops at used=2 and is refused, and "-1" is refused by the sign check because stoull
// would wrap it. Out-of-range input throws and yields nothing.
std::optional<std::uint64_t> parseNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    // Requires size above 2, so a bare "0x" is tried as decimal, parses only the "0" and is
    // refused.
    const bool isHex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const unsigned long long v = std::stoull(isHex ? s.substr(2) : s, &used, isHex ? 16 : 10);
    if (used != (isHex ? s.size() - 2 : s.size()) || s[0] == '-') return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// Converts the /d text for the chosen type, printing the error itself on failure. Cases that break
// out of the switch share the generic "Invalid data" message at the end.
std::optional<Value> valueFromData(ValueType type, const std::string& data,
                                   const std::string& separator, std::ostream& err) {
  switch (type) {
    case ValueType::Dword: {
      // An empty /d means 0. The DWORD limit refuses e.g. 4294967296 even though it parses.
      auto n = parseNumber(data.empty() ? "0" : data);
      if (!n || *n > 0xFFFFFFFFull) break;
      return Value::dword(static_cast<std::uint32_t>(*n));
    }
    case ValueType::Qword: {
      auto n = parseNumber(data.empty() ? "0" : data);
      if (!n) break;
      return Value::qword(*n);
    }
    case ValueType::Binary:
    case ValueType::None: {
      // Needs an even count of hex digits, read pairwise, e.g. "00ff10" gives bytes 0x00 0xFF
      // 0x10, and "0g" fails on its only pair. Empty data gives an empty value.
      if (data.size() % 2 != 0) break;
      std::string bytes;
      for (std::size_t i = 0; i < data.size(); i += 2) {
        auto n = parseNumber("0x" + data.substr(i, 2));
        if (!n) {
          err << "ERROR: Invalid binary data.\n";
          return std::nullopt;
        }
        bytes.push_back(static_cast<char>(*n));
      }
      return Value::binary(bytes, type);
    }
    // With the default separator, "COM1\0COM2" splits into COM1 and COM2. Empty data gives an
    // empty list. A leading, trailing or doubled separator leaves an empty part, which is refused
    // below.
    case ValueType::MultiSz: {
      std::vector<std::string> parts;
      std::size_t start = 0;
      while (!data.empty()) {
        const auto at = data.find(separator, start);
        parts.push_back(data.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + separator.size();
      }
      for (const auto& p : parts) {
        if (p.empty()) {
          err << "ERROR: REG_MULTI_SZ data holds an empty string.\n";
          return std::nullopt;
        }
      }
      return Value::multiString(parts);
    }
    // REG_SZ and REG_EXPAND_SZ keep the text exactly as given, so %HOME% is stored unexpanded.
    default:
      return Value::string(data, type);
  }
  err << "ERROR: Invalid data for " << typeName(type) << ": \"" << data << "\".\n";
  return std::nullopt;
}

int add(const Args& args, std::istream& in, std::ostream& out, std::ostream& err,
        bool interactive) {
  if (args.positional.size() != 1) {
    err << "ERROR: add needs one KEY. See kelmreg --help.\n";
    return 1;
  }
  auto name = parseKey(args.positional[0], err);
  if (!name) return 1;
  // Without /t the type is REG_SZ.
  auto type = args.has("t") ? typeFromName(args.get("t")) : ValueType::Sz;
  if (!type) {
    err << "ERROR: Unknown type \"" << args.get("t") << "\".\n";
    return 1;
  }
  std::optional<Value> value;
  auto valueName = valueNameOf(args);
  // A value is written only when /v, /ve, /d or /t is given; a bare "add KEY" just creates the
  // key. /d or /t without a name targets the default value. The data is checked here, before any
  // key is opened, so bad data changes nothing.
  if (valueName || args.has("d") || args.has("t")) {
    if (!valueName) valueName = std::string();
    // The default separator is two characters, a backslash and a 0, matching kUsage and display.
    value = valueFromData(*type, args.get("d"), args.has("s") ? args.get("s") : "\\0", err);
    if (!value) return 1;
  }
  RegKey key;
  if (Status st = key.open(name->hive, name->path, Access::Full, OpenMode::Create);
      st != Status::Success) {
    return failWith(err, st);
  }
  if (value) {
    // Overwriting an existing value needs /f or a yes answer. A run that is not interactive
    // refuses outright with exit 1.
    if (key.hasValue(*valueName) && !args.has("f")) {
      const std::string shown = valueName->empty() ? "(Default)" : *valueName;
      if (!interactive || !confirm(in, out, "Value " + shown + " exists, overwrite")) {
        err << "The operation was cancelled (use /f to overwrite).\n";
        return 1;
      }
    }
    if (Status st = key.writeValue(*valueName, *value); st != Status::Success) {
      return failWith(err, st);
    }
  }
  out << kDone << "\n";
  return 0;
}

int remove(const Args& args, std::istream& in, std::ostream& out, std::ostream& err,
           bool interactive) {
  if (args.positional.size() != 1) {
    err << "ERROR: delete needs one KEY. See kelmreg --help.\n";
    return 1;
  }
  auto name = parseKey(args.positional[0], err);
  if (!name) return 1;
  auto valueName = valueNameOf(args);
  const bool allValues = args.has("va");
  // Neither /v, /ve nor /va means deleting the key itself with its subkeys.
  const bool wholeKey = !valueName && !allValues;
  // Only deleting the whole key is refused at a hive root. Deleting values there is allowed.
  if (wholeKey && name->path.empty()) {
    err << "ERROR: A whole hive cannot be deleted.\n";
    return 1;
  }
  RegKey key;
  if (Status st = key.open(name->hive, name->path, Access::Full); st != Status::Success) {
    return failWith(err, st);
  }
  if (!args.has("f")) {
    std::string question = "Delete the registry key " + fullName(key);
    // /va is checked last, so its wording overrides a /v question when both are given.
    if (valueName)
      question = "Delete the registry value " + (valueName->empty() ? "(Default)" : *valueName);
    if (allValues) question = "Delete all values under the registry key " + fullName(key);
    if (!interactive || !confirm(in, out, question)) {
      err << "The operation was cancelled (use /f to delete without asking).\n";
      return 1;
    }
  }
  Status st = Status::Success;
  if (valueName) {
    st = key.deleteValue(*valueName);
  } else if (allValues) {
    // The value deletions run inside a Batch for the hive. The first failure stops the rest, and
    // commit is called only if all of them succeeded.
    registry::Batch batch(name->hive);
    for (const auto& v : key.valueNames()) {
      if (st == Status::Success) st = key.deleteValue(v);
    }
    if (st == Status::Success) st = batch.commit();
  } else {
    // The key is removed through the hive root's deleteTree with the key's own path, which takes
    // its subkeys too.
    RegKey root;
    st = root.open(name->hive, "", Access::Full);
    if (st == Status::Success) st = root.deleteTree(key.path());
  }
  if (st != Status::Success) return failWith(err, st);
  out << kDone << "\n";
  return 0;
}

int exportKey(const Args& args, std::istream& in, std::ostream& out, std::ostream& err,
              bool interactive) {
  if (args.positional.size() != 2) {
    err << "ERROR: export needs KEY and FILE. See kelmreg --help.\n";
    return 1;
  }
  auto name = parseKey(args.positional[0], err);
  if (!name) return 1;
  const std::string& path = args.positional[1];
  const auto format =
      args.has("regedit4") ? registry::RegFormat::Regedit4 : registry::RegFormat::Regedit5;
  std::string bytes;
  bool lossy = false;
  // The export is built in memory before the file is checked. A missing key therefore fails before
  // any question is asked or any file is touched. lossy reports text with no Windows-1251 form in
  // the REGEDIT4 format.
  if (Status st = registry::exportRegFile(name->hive, name->path, format, bytes, &lossy);
      st != Status::Success) {
    return failWith(err, st);
  }
  // Existence is tested by opening for reading. With /y, or a yes answer, the file is truncated
  // and rewritten.
  if (std::ifstream(path).good() && !args.has("y")) {
    if (!interactive || !confirm(in, out, "File " + path + " already exists. Overwrite")) {
      err << "The operation was cancelled (use /y to overwrite).\n";
      return 1;
    }
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check means a failure to flush the data also counts as a write error.
  file.close();
  if (!file) {
    err << "ERROR: Cannot write \"" << path << "\".\n";
    return 1;
  }
  // This is only a warning; the export still exits 0.
  if (lossy) {
    err << "WARNING: Some text has no Windows-1251 form and was written as '?'; "
           "export without /regedit4 to keep it.\n";
  }
  out << kDone << "\n";
  return 0;
}

int importFile(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.positional.size() != 1) {
    err << "ERROR: import needs one FILE. See kelmreg --help.\n";
    return 1;
  }
  const std::string& path = args.positional[0];
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    err << "ERROR: Cannot open \"" << path << "\".\n";
    return 1;
  }
  // The size comes from seeking to the end. A zero or failed size gives an empty buffer, which is
  // passed to importRegFile as it is.
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    err << "ERROR: Cannot read \"" << path << "\".\n";
    return 1;
  }
  // On failure, the message names the file and the line importRegFile reports, e.g. "bad.reg:5:".
  registry::ImportResult r = registry::importRegFile(bytes);
  if (r.status != Status::Success) {
    err << "ERROR: " << path << ":" << r.errorLine << ": " << r.message
        << "\nNothing was imported.\n";
    return 1;
  }
  out << kDone << "\n";
  return 0;
}

}  // namespace

int runKelmreg(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err,
               bool interactive) {
  // With no verb, the usage goes to err and the exit code is 1.
  if (argc < 2) {
    err << kUsage;
    return 1;
  }
  const std::string verb = lower(argv[1]);
  // The verb is compared lower-cased, so QUERY and Query work too.
  if (verb == "--help" || verb == "-h" || verb == "/?" || verb == "help") {
    out << kUsage;
    return 0;
  }
  // /? or --help anywhere after the verb shows the usage and exits 0 before any parsing or
  // registry access, e.g. "query /?".
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "/?" || a == "--help") {
      out << kUsage;
      return 0;
    }
  }
  // parseArgs reads argv[1] again to decide whether /s takes a value.
  auto args = parseArgs(argc, argv, err);
  if (!args) return 1;
  if (verb == "query") return query(*args, out, err);
  if (verb == "add") return add(*args, in, out, err, interactive);
  if (verb == "delete") return remove(*args, in, out, err, interactive);
  if (verb == "export") return exportKey(*args, in, out, err, interactive);
  if (verb == "import") return importFile(*args, out, err);
  // An unknown verb is echoed as typed, not lower-cased.
  err << "ERROR: Unknown operation \"" << argv[1] << "\". See kelmreg --help.\n";
  return 1;
}

}  // namespace kelm::tools
