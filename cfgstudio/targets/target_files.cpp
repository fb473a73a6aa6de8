/*
 * Parses what targets and controllers supply: version text into three numbers, the first two lines
 * of "hardware.cfg" into a version and a list of recommended versions, the "Target1" line of
 * "plc.tnf" into a 32-bit id, and a "PLCInfo" answer into a model folder name and a requested
 * version. acceptedVersion joins parseHardwareCfg and parseVersion to decide whether a target
 * serves a request. The other functions stand alone. None of them keeps state between calls.
 */
#include "cfgstudio/targets/target_files.h"

#include "cfgstudio/description/scanner_state.h"

namespace kelm::cfgstudio::targets {
namespace {

using description::decimalValue;
using description::trimSpaces;

// The first two lines, without their line ends.
std::pair<std::string_view, std::string_view> firstTwoLines(std::string_view bytes) {
  // Each call consumes one line from the captured view. With no '\n' left, it returns the whole
  // rest and empties the view, so the second call on a one-line input returns an empty line.
  auto line = [&bytes]() {
    const auto end = bytes.find('\n');
    std::string_view l = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    // Strips a trailing '\r', so files with "\r\n" and "\n" line ends read alike.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  };
  const std::string_view first = line();
  return {first, line()};
}

}  // namespace

std::string TargetVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

TargetVersion parseVersion(std::string_view text) {
  int numbers[3] = {0, 0, 0};
  // At most three numbers are read: "3-4-5-6" gives 3.4.5 and the "6" is never looked at. Numbers
  // that are not reached stay 0, so "7" gives 7.0.0.
  for (int& n : numbers) {
    const auto end = text.find_first_of(".-");
    n = decimalValue(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {numbers[0], numbers[1], numbers[2]};
}

HardwareInfo parseHardwareCfg(std::string_view bytes) {
  HardwareInfo info;
  const auto [first, second] = firstTwoLines(bytes);
  constexpr std::string_view kVersion = "Version";
  // "Version" may stand anywhere on the first line. Everything after it, trimmed, is the version,
  // so "Version 3.0.1 " gives "3.0.1".
  if (const auto at = first.find(kVersion); at != std::string_view::npos) {
    info.version = std::string(trimSpaces(first.substr(at + kVersion.size())));
  }
  constexpr std::string_view kRecommended = "Recommended for versions:";
  if (const auto at = second.find(kRecommended); at != std::string_view::npos) {
    std::string_view list = second.substr(at + kRecommended.size());
    // Each comma-separated item is trimmed and kept, empty ones included. " 2.0.5 ,2.1.0" gives
    // "2.0.5" and "2.1.0".
    for (;;) {
      const auto comma = list.find(',');
      info.recommended.emplace_back(trimSpaces(list.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return info;
}

std::optional<TargetVersion> acceptedVersion(std::string_view hardwareCfg,
                                             std::string_view requested) {
  const HardwareInfo info = parseHardwareCfg(hardwareCfg);
  // A file whose first line names no version accepts nothing, even when its recommended list
  // matches.
  if (info.version.empty()) return std::nullopt;
  // The match is exact text, so "2.1" does not fit "2.1.0". The result is the target's own
  // version, not the requested one: requesting "2.1.0" from a 3.0.1 target that recommends it
  // yields 3.0.1.
  bool fits = info.version == requested;
  for (const std::string& item : info.recommended) fits = fits || item == requested;
  if (!fits) return std::nullopt;
  return parseVersion(info.version);
}

std::optional<std::uint32_t> targetIdFromTnf(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    // Only the first line containing "Target1" counts. If that line has no comma, the result is
    // empty, and later lines are not searched.
    if (line.find("Target1") == std::string_view::npos) continue;
    const auto comma = line.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view id = trimSpaces(line.substr(comma + 1));
    // The '\r' of a "\r\n" line end is left inside the trimmed text, so it is cut off here and the
    // rest trimmed again.
    if (!id.empty() && id.back() == '\r') id = trimSpaces(id.substr(0, id.size() - 1));
    if (id.empty() || id.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : id) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after every digit, while the value still fits easily in 64 bits, so "99999999999"
      // is refused instead of wrapping.
      if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  }
  return std::nullopt;
}

ControllerIdentity identityFromPlcInfo(std::string_view answer) {
  struct ModelName {
    std::string_view marker;
    std::string_view folder;
  };
  static constexpr ModelName kModels[] = {
      {"MODEL CTR 720", "КТР720"},
      {"MODEL CTR 730", "КТР730"},
      {"MODEL CTR 740", "КТР710"},
      {"MODEL CTR 710", "КТР710"},
  };
  ControllerIdentity identity;
  // The first marker in table order wins, not the first one in the answer. "MODEL CTR 710 MODEL
  // CTR 720" gives the 720 folder.
  for (const ModelName& m : kModels) {
    if (answer.find(m.marker) != std::string_view::npos) {
      identity.model = std::string(m.folder);
      break;
    }
  }
  constexpr std::string_view kNeed = "Need Target version ";
  if (const auto at = answer.find(kNeed); at != std::string_view::npos) {
    const std::string_view rest = answer.substr(at + kNeed.size());
    const auto cr = rest.find('\r');
    // Without a carriage return after the requested version, the version stays empty. typeCode is
    // never set here and stays 0.
    if (cr != std::string_view::npos) identity.requestedVersion = trimSpaces(rest.substr(0, cr));
  }
  return identity;
}

}  // namespace kelm::cfgstudio::targets
