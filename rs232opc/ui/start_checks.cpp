/*
 * Before the window opens, asks about each used port that did not open; Yes excludes and saves it
 * at once. A failed save is reported and the loop goes on. Returns false only when no port is
 * available.
 */
#include "rs232opc/ui/start_checks.h"

#include "rs232opc/ui/window_texts.h"

namespace kelm::rs232 {

bool checkPortsBeforeWindow(ConfigModel& model, ui::Prompt& prompt) {
  for (int number : model.unopenedUsedPorts()) {
    const ui::Answer answer =
        prompt.message(withValue(text::kExcludeQuestion, std::to_string(number)),
                       text::kExcludeCaption, ui::Icon::Error, ui::Buttons::YesNo);
    if (answer != ui::Answer::Yes) continue;
    const registry::Status s = model.exclude(number);
    if (s != registry::Status::Success)
      prompt.error(withValue(text::kSaveFailed, std::to_string(static_cast<int>(s))));
  }
  // Excluding a port does not change the available list.
  if (model.availablePorts().empty()) {
    prompt.error(text::kNoPorts);
    return false;
  }
  return true;
}

}  // namespace kelm::rs232
