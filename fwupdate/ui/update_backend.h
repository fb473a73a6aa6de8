#pragma once
// What the page sequence's workers do, as functions the tests replace: the
// address read of page 2 and the flashing of page 4. Both run on a worker
// thread.
#include <filesystem>
#include <functional>

#include "fwupdate/link/procedures.h"

namespace kelm::fwupdate {

struct UpdateBackend {
  // Reads the controller's address file into folder/data; true on success.
  std::function<bool(int portNumber, const sysobj::Event* abort)> readAddress;
  // Runs the flashing procedure.
  std::function<Outcome(const FlashJob& job, FlashView& view, ui::Prompt& prompt,
                        const sysobj::Event* abort)>
      flash;
};

// The real workers on the program folder.
UpdateBackend realBackend(const std::filesystem::path& folder);

}  // namespace kelm::fwupdate
