/*
 * Forwards every call to the wrapped link unchanged and only reads the bytes passing through. A
 * sent data packet arms a wait for its number. An incoming control ACK with that number clears the
 * wait and fires the hook. An incoming data packet of header size with a length field of 2 sets
 * the short-body flag.
 */
#include "fwupdate/link/watched_link.h"

#include "servicelink/packets.h"

namespace kelm::fwupdate {

using namespace servicelink;

int WatchedLink::Send(const std::uint8_t* buffer, int n) {
  const int result = inner_.Send(buffer, n);
  if (n >= static_cast<int>(kHeaderSize) && readU16(buffer) == kDataMarker) {
    awaitingAck_ = true;
    sentNumber_ = readU16(buffer + 4);
  }
  return result;
}

int WatchedLink::ReceiveWithTimeout(std::uint8_t* buffer, int n, int timeoutMs) {
  const int count = inner_.ReceiveWithTimeout(buffer, n, timeoutMs);
  if (count == static_cast<int>(kControlSize) && readU16(buffer) == kControlMarker) {
    // The wait is cleared on the first match, so a repeated ACK for the same packet does not fire
    // the hook twice.
    if (awaitingAck_ && readU16(buffer + 2) == kCodeAck && readU16(buffer + 4) == sentNumber_) {
      awaitingAck_ = false;
      if (acknowledged_) acknowledged_();
    }
  } else if (count == static_cast<int>(kHeaderSize) && readU16(buffer) == kDataMarker &&
             readU16(buffer + 2) == 2) {
    shortBody_ = true;
  }
  return count;
}

}  // namespace kelm::fwupdate
