/*
 * Maps a speed index to its baud rate from the speed table, and a baud rate to its transmit hold
 * time by thresholds.
 */
#include "rs485opc/poll/line_speed.h"

namespace kelm::rs485 {

std::optional<std::uint32_t> baudOfSpeedIndex(int index) {
  if (index < 0 || index >= kSpeedCount) return std::nullopt;
  return kSpeeds[index];
}

int postTransmissionDelayMs(std::uint32_t baud) {
  if (baud <= 2400) return 25;
  if (baud <= 4800) return 6;
  if (baud <= 14400) return 2;
  return 1;
}

}  // namespace kelm::rs485
