#pragma once
// Loads a target's module description files into the catalogue: every file
// of the target's "IOModules" folder, one scanner for all of them.
#include <filesystem>
#include <string>
#include <vector>

#include "cfgstudio/description/catalogue.h"
#include "cfgstudio/description/scanner_state.h"

namespace kelm::cfgstudio::description {

struct DescriptionFile {
  std::string name;   // without folder, for messages
  std::string bytes;  // as on disk (Windows-1251, CRLF or LF line ends)
};

enum class LoadResult {
  Loaded,   // every file read
  Failed,   // a file stopped with "Ошибка в файле ..."; earlier files stay
  Aborted,  // a line without its required parts; nothing more was read
};

// Reads `files` in order into `catalogue` (appending to what it holds).
LoadResult loadDescriptions(const std::vector<DescriptionFile>& files, ModuleCatalogue& catalogue,
                            const MessageSink& messages);

// The files of `targetFolder`/IOModules (folder names matched without regard
// to case), sorted by name so that a load is the same on every machine.
// Unreadable entries and subfolders are passed over.
std::vector<DescriptionFile> readDescriptionFolder(const std::filesystem::path& targetFolder);

// Both of the above.
LoadResult loadCatalogue(const std::filesystem::path& targetFolder, ModuleCatalogue& catalogue,
                         const MessageSink& messages);

// `folder`/`name`, where `name` may differ in letter case from the entry on
// disk (folders copied from Windows). The exact name when nothing matches.
std::filesystem::path childIgnoringCase(const std::filesystem::path& folder, std::string_view name);

}  // namespace kelm::cfgstudio::description
