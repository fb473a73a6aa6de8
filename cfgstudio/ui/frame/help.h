#pragma once
// The configurator's help: HTML pages shipped with the program, opened in
// the desktop's browser. The main window and its menu item open the main
// page, the start dialog its own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ui/prompt.h"

namespace kelm::cfgstudio::ui {

inline constexpr std::string_view kMainHelpPage = "cfgstudio.html";
inline constexpr std::string_view kStartHelpPage = "start.html";
inline constexpr std::string_view kConsoleHelpPage = "console.html";
inline constexpr std::string_view kJournalHelpPage = "journal.html";

using HelpOpener = std::function<void(std::string_view page)>;

// The first of `folders` that holds `page`.
std::optional<std::filesystem::path> findHelpPage(const std::vector<std::filesystem::path>& folders,
                                                  std::string_view page);

// Opens pages from `folders` in the desktop's browser; a page that no
// folder holds is reported through `prompt`.
HelpOpener desktopHelp(kelm::ui::Prompt& prompt, std::vector<std::filesystem::path> folders);

}  // namespace kelm::cfgstudio::ui
