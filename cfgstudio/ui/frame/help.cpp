/*
 * Finds a help page by trying each folder in order and opening the first regular file found
 * through the desktop's URL handler. desktopHelp binds the folder list into a callable, so callers
 * pass only a page name, and a page that no folder holds becomes an error shown through the
 * prompt.
 */
#include "cfgstudio/ui/frame/help.h"

#include <QDesktopServices>
#include <QUrl>
#include <string>

#include "cfgstudio/ui/frame/frame_texts.h"

namespace kelm::cfgstudio::ui {

std::optional<std::filesystem::path> findHelpPage(const std::vector<std::filesystem::path>& folders,
                                                  std::string_view page) {
  for (const auto& folder : folders) {
    const std::filesystem::path candidate = folder / page;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

HelpOpener desktopHelp(kelm::ui::Prompt& prompt, std::vector<std::filesystem::path> folders) {
  // The prompt is captured by reference, so it must outlive the returned opener. The folders are
  // moved into the closure and searched again on each call.
  return [&prompt, folders = std::move(folders)](std::string_view page) {
    const auto found = findHelpPage(folders, page);
    if (!found) {
      std::string text(texts::kNoHelp);
      text.replace(text.find("%s"), 2, std::string(page));
      prompt.error(text);
      return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(found->string())));
  };
}

}  // namespace kelm::cfgstudio::ui
