#pragma once
// Moving settings between the registry and .reg files: export of a key with
// everything below it, import of a whole file as one all-or-nothing change.
#include <string>
#include <string_view>

#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"

namespace kelm::registry {

struct ImportResult {
  Status status = Status::Success;
  int errorLine = 0;  // a malformed file: its first bad line, nothing applied
  std::string message;
  int keys = 0;    // key lines applied (created, opened or deleted)
  int values = 0;  // values written or deleted
};

// Applies a .reg file. A file that does not parse changes nothing; a change
// the registry refuses (a read-only hive, a busy database) undoes every
// change of the file.
ImportResult importRegFile(std::string_view fileBytes);

// The text of a .reg file holding the key at path with all its values and
// subkeys (subkeys in enumeration order, each after its parent).
Status exportRegFile(Hive hive, std::string_view path, RegFormat format, std::string& fileBytes,
                     bool* lossy = nullptr);

}  // namespace kelm::registry
