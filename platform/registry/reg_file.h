#pragma once
// The text files regedit reads and writes: "REGEDIT4" (ANSI, here
// Windows-1251) and "Windows Registry Editor Version 5.00" (UTF-16LE with a
// byte order mark). Pure: bytes in, records out, and back.
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace kelm::registry {

enum class RegFormat { Regedit4, Regedit5 };

struct RegFileEntry {
  enum class Kind { Key, DeleteKey, SetValue, DeleteValue };
  Kind kind = Kind::Key;
  Hive hive = Hive::CurrentUser;
  std::string keyPath;  // below the hive, as written in the file
  std::string valueName;
  Value value;
  int line = 0;  // where the entry starts, from 1
};

struct RegFileParse {
  RegFormat format = RegFormat::Regedit5;
  std::vector<RegFileEntry> entries;
  int errorLine = 0;  // 0 when the whole file was understood
  std::string error;  // English, for the command's message

  bool ok() const { return errorLine == 0; }
};

// Reads a whole file. On the first malformed line the result carries its
// number and no entries, so nothing of a bad file is ever applied.
RegFileParse parseRegFile(std::string_view bytes);

struct RegFileKey {
  Hive hive = Hive::CurrentUser;
  std::string path;  // below the hive
  std::vector<NamedValue> values;
};

// Writes keys and their values as regedit exports them (CRLF lines, hex data
// wrapped near 80 columns). lossy reports text that Windows-1251 cannot hold
// in a REGEDIT4 file (written as '?').
std::string formatRegFile(const std::vector<RegFileKey>& keys, RegFormat format,
                          bool* lossy = nullptr);

}  // namespace kelm::registry
