#pragma once
// Result numbers of the firmware update procedures. A procedure ends with
// kSuccess or with the number of the first failure; the pages turn the
// number into a message.
#include <string>

namespace kelm::fwupdate {

enum FwError : int {
  kTooManyNaks = 0,      // the third NAK within one XMODEM transfer
  kSuccess = 1,          // not an error: the procedure finished
  kCancelled = 2,        // the user pressed "Отмена"
  kNotAcknowledged = 3,  // CAN, EOT unanswered, or no service acknowledgement
  kShortWrite = 4,       // a write sent fewer bytes than asked
  kNoAnswer = 5,         // a read got no byte within the read time-out
  kTimeoutsNotSet = 6,   // the port's time-outs cannot be set
  kSettingsNotSet = 7,   // the port's line settings cannot be set
  kPortNotOpened = 8,    // the port cannot be opened
  kSettingsNotRead = 9,  // the port's current settings cannot be read
  kIoFailed = 10,        // a read or write call failed; address read refused
};

// A procedure's end: its number and, for failures, where it happened in
// plain words ("sending system/Floader.bin (first time): block 5").
struct Outcome {
  int code = kSuccess;
  std::string where;
  bool ok() const { return code == kSuccess; }
};

// The message the flashing page shows for a failure number.
const char* flashErrorMessage(int code);

}  // namespace kelm::fwupdate
