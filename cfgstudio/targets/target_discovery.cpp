/*
 * Chooses the target folder whose description fits a controller, looking in two places: folders
 * under the working folder's Targets/<model> and PLC entries in the registry. A folder qualifies
 * when its target id fits the controller's type code and its IOModules/hardware.cfg accepts the
 * requested version; that check yields the version used for comparison. chooseTarget looks up both
 * sources and prefers the registry unless the local candidate is newer. Each rejected or
 * passed-over folder leaves a note.
 */
#include "cfgstudio/targets/target_discovery.h"

#include <algorithm>
#include <system_error>

#include "cfgstudio/description/catalogue_loader.h"
#include "cfgstudio/model/config_store.h"
#include "cfgstudio/targets/target_id.h"
#include "platform/registry/registry.h"

namespace kelm::cfgstudio::targets {
namespace {

namespace fs = std::filesystem;
using description::childIgnoringCase;

// A missing or unreadable folder yields an empty list; sorting makes the scan follow path order.
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_directory(error)) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string idText(std::uint32_t id) {
  return std::to_string(id);
}

}  // namespace

std::optional<TargetVersion> folderAccepts(const fs::path& folder, std::string_view requested) {
  const auto bytes = model::readWholeFile(
      childIgnoringCase(childIgnoringCase(folder, "IOModules"), "hardware.cfg"));
  if (!bytes) return std::nullopt;
  return acceptedVersion(*bytes, requested);
}

std::optional<Candidate> findLocalCandidate(const fs::path& workingFolder,
                                            const ControllerIdentity& controller,
                                            std::vector<std::string>& notes) {
  const fs::path root = childIgnoringCase(workingFolder, "Targets") / controller.model;
  std::optional<Candidate> best;
  // Within each folder under the model folder, the first subfolder in path order with a fitting id
  // is taken, and later ones are not examined.
  for (const fs::path& a : subfolders(root)) {
    std::optional<fs::path> fitting;
    for (const fs::path& b : subfolders(a)) {
      const auto tnf = model::readWholeFile(childIgnoringCase(b, "plc.tnf"));
      const auto id = tnf ? targetIdFromTnf(*tnf) : std::nullopt;
      if (!id) {
        notes.push_back(b.string() + ": no plc.tnf with a Target1 id");
      } else if (!targetIdFits(*id, controller.typeCode)) {
        notes.push_back(b.string() + ": id " + idText(*id) + " does not fit the type code");
      } else {
        fitting = b;
        break;
      }
    }
    if (!fitting) continue;
    const auto version = folderAccepts(*fitting, controller.requestedVersion);
    if (!version) {
      notes.push_back(fitting->string() + ": hardware.cfg does not accept version \"" +
                      controller.requestedVersion + "\"");
      continue;
    }
    // Only a strictly newer version replaces the best so far, so among equal versions the first in
    // path order stays.
    if (!best || best->version < *version) {
      if (best) notes.push_back(best->folder.string() + ": older than " + fitting->string());
      best = Candidate{*fitting, *version};
    } else {
      notes.push_back(fitting->string() + ": not newer than " + best->folder.string());
    }
  }
  return best;
}

std::optional<Candidate> findRegistryCandidate(const ControllerIdentity& controller,
                                               std::vector<std::string>& notes) {
  registry::RegKey targets;
  if (targets.open(registry::Hive::LocalMachine, kTargetRegistryKey, registry::Access::Read) !=
      registry::Status::Success) {
    return std::nullopt;
  }
  for (const std::string& name : targets.subkeyNames()) {
    // Subkeys are tried in the order subkeyNames gives. The first PLC entry with a fitting Id
    // decides, and a missing Location or a refused version returns no candidate instead of trying
    // the next entry.
    if (!name.starts_with("PLC")) continue;
    registry::RegKey target;
    if (target.open(targets, name, registry::Access::Read) != registry::Status::Success) continue;
    const auto id = target.readDword("Id");
    if (!id || !targetIdFits(*id, controller.typeCode)) continue;
    const std::string location = target.readString("Location").value_or("");
    constexpr std::size_t kTargetFileName = 7;  // "plc.tnf"
    if (location.size() < kTargetFileName) {
      notes.push_back("registry " + name + ": no Location");
      return std::nullopt;
    }
    // Location names the plc.tnf file itself; cutting its last seven characters keeps the folder
    // with its trailing separator, so "T/plc.tnf" becomes "T/".
    const fs::path folder = location.substr(0, location.size() - kTargetFileName);
    const auto version = folderAccepts(folder, controller.requestedVersion);
    if (!version) {
      notes.push_back("registry " + name + " (" + folder.string() +
                      "): hardware.cfg does not accept version \"" + controller.requestedVersion +
                      "\"");
      return std::nullopt;
    }
    return Candidate{folder, *version};
  }
  return std::nullopt;
}

TargetChoice chooseTarget(const fs::path& workingFolder, const ControllerIdentity& controller) {
  TargetChoice choice;
  choice.local = findLocalCandidate(workingFolder, controller, choice.notes);
  choice.registry = findRegistryCandidate(controller, choice.notes);
  // A registry candidate wins ties: when both are at the same version, the registry folder is
  // chosen and the local one is noted.
  if (choice.registry && (!choice.local || choice.local->version <= choice.registry->version)) {
    choice.chosen = choice.registry->folder;
    if (choice.local)
      choice.notes.push_back(choice.local->folder.string() + ": registry target is not older");
  } else if (choice.local) {
    choice.chosen = choice.local->folder;
    if (choice.registry)
      choice.notes.push_back(choice.registry->folder.string() + ": older than the local target");
  }
  return choice;
}

}  // namespace kelm::cfgstudio::targets
