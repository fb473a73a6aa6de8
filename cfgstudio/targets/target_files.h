#pragma once
// What the configurator reads from a target: its version ("hardware.cfg"),
// its numeric id ("plc.tnf"), and from the controller's "PLCInfo" answer the
// model and the target version the controller asks for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::cfgstudio::targets {

struct TargetVersion {
  int major = 0, minor = 0, build = 0;
  friend auto operator<=>(const TargetVersion&, const TargetVersion&) = default;
  std::string text() const;
};

// Numbers separated by dots or hyphens; the first three count, missing ones
// are 0; each read as a decimal number ("2.10" is above "2.9").
TargetVersion parseVersion(std::string_view text);

struct HardwareInfo {
  std::string version;                   // after "Version" on the first line, trimmed
  std::vector<std::string> recommended;  // after "Recommended for versions:", trimmed
};
HardwareInfo parseHardwareCfg(std::string_view bytes);

// Whether a target with this "hardware.cfg" serves a controller asking for
// `requested`: its version or one of its recommended versions equals it.
// The target's version when it does.
std::optional<TargetVersion> acceptedVersion(std::string_view hardwareCfg,
                                             std::string_view requested);

// The id on the first line containing "Target1": the text after the line's
// first comma, trimmed, read as a decimal number.
std::optional<std::uint32_t> targetIdFromTnf(std::string_view bytes);

struct ControllerIdentity {
  std::uint32_t typeCode = 0;
  std::string model;             // UTF-8 folder name, empty when not recognised
  std::string requestedVersion;  // empty when the answer names none
};

// Model ("MODEL CTR 740" selects "КТР710") and requested version (the text
// after "Need Target version " up to the carriage return) from "PLCInfo".
ControllerIdentity identityFromPlcInfo(std::string_view answer);

}  // namespace kelm::cfgstudio::targets
