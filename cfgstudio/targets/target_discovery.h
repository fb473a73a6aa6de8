#pragma once
// Chooses the target folder for a controller: a target from the target
// registry of the controller programming environment, or one of the
// configurator's own "Targets" folder, whichever fits the controller and is
// newer (the registry's on equal versions).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfgstudio/targets/target_files.h"

namespace kelm::cfgstudio::targets {

inline constexpr std::string_view kTargetRegistryKey = "SOFTWARE\\AutomationAlliance\\Targets";
inline constexpr std::string_view kNoTarget = "Не найдет нужный таргет.";

struct Candidate {
  std::filesystem::path folder;
  TargetVersion version;
};

struct TargetChoice {
  std::optional<Candidate> local;
  std::optional<Candidate> registry;
  std::optional<std::filesystem::path> chosen;
  // Why folders and registry entries were passed over, one line each.
  std::vector<std::string> notes;
};

// workingFolder/Targets/<model>/<A>/<B>: per A the first B whose "plc.tnf"
// id fits; accepted ones compete by version, the first found winning ties.
// Folders are taken in name order.
std::optional<Candidate> findLocalCandidate(const std::filesystem::path& workingFolder,
                                            const ControllerIdentity& controller,
                                            std::vector<std::string>& notes);

// The first subkey of the target registry whose name begins with "PLC" and
// whose "Id" fits; nothing when that target does not accept the controller.
std::optional<Candidate> findRegistryCandidate(const ControllerIdentity& controller,
                                               std::vector<std::string>& notes);

TargetChoice chooseTarget(const std::filesystem::path& workingFolder,
                          const ControllerIdentity& controller);

// Whether `folder` accepts the controller, and its version.
std::optional<TargetVersion> folderAccepts(const std::filesystem::path& folder,
                                           std::string_view requested);

}  // namespace kelm::cfgstudio::targets
