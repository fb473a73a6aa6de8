#pragma once
// The updater's own files: "plc.ini" (controller name and version) and the
// target version marker inside the kernel image. Pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::fwupdate {

struct PlcIni {
  std::string controllerName;
  std::string version;
};

// Two lines; from each, everything up to and including the first "=" is
// dropped, CR and LF removed, blanks trimmed. Nothing when a line is missing.
std::optional<PlcIni> parsePlcIni(std::string_view text);

// The required target version written after "Target version" in the kernel
// image, up to the next blank; nothing when the marker is absent or the
// file ends before that blank.
std::optional<std::string> findTargetVersion(std::string_view image);

// Port names sorted as text ("COM1", "COM10", "COM2").
std::vector<std::string> sortedPortNames(std::vector<std::string> names);
// The number after the first three characters ("COM10" -> 10); 0 when none.
int portNumberOf(std::string_view name);

}  // namespace kelm::fwupdate
