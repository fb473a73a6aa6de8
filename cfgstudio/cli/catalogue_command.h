#pragma once
// Loading a target's catalogue for the commands, messages to `err`.
#include <filesystem>
#include <iosfwd>

#include "cfgstudio/description/catalogue.h"

namespace kelm::cfgstudio::cli {

// False when the load failed; every message of the loader is written to
// `err`, one per line, with its file and line where it has them.
bool loadTargetCatalogue(const std::filesystem::path& target,
                         description::ModuleCatalogue& catalogue, std::ostream& err);

}  // namespace kelm::cfgstudio::cli
