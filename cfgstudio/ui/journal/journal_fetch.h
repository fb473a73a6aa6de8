#pragma once
// Fetches the controller's "log.txt" into a folder over a link of its own,
// on a worker thread behind a progress window that can be cancelled. An
// empty or missing file after the read counts as a failed fetch.
#include <filesystem>

#include "cfgstudio/ui/link_opener.h"

class QWidget;

namespace kelm::cfgstudio::journal {

enum class FetchResult { Fetched, Failed, Cancelled };

FetchResult fetchJournalFile(const ui::LinkOpener& opener, const std::filesystem::path& folder,
                             QWidget* parent);

}  // namespace kelm::cfgstudio::journal
