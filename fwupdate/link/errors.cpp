/*
 * Maps a failure number to the flashing page's message; all numbers but kNoAnswer and
 * kPortNotOpened share one text.
 */
#include "fwupdate/link/errors.h"

#include "fwupdate/link/texts.h"

namespace kelm::fwupdate {

const char* flashErrorMessage(int code) {
  switch (code) {
    case kNoAnswer:
      return text::kNoController;
    case kPortNotOpened:
      return text::kPortNotOpened;
    default:
      return text::kTryAgain;
  }
}

}  // namespace kelm::fwupdate
