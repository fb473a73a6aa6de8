#pragma once
// The speed indexes of a line's configuration and what follows from them.
#include <chrono>
#include <cstdint>
#include <optional>

namespace kelm::rs485 {

inline constexpr std::uint32_t kSpeeds[] = {2400,  4800,  9600,  14400, 19200,
                                            28800, 38400, 57600, 115200};
inline constexpr int kSpeedCount = 9;

// Baud rate of a speed index 0..8; nothing for any other index.
std::optional<std::uint32_t> baudOfSpeedIndex(int index);

// How long the transmit line stays on after the last character was handed
// to the port: 25 ms at 2400, 6 ms at 4800, 2 ms at 9600 and 14400, 1 ms
// from 19200 up.
int postTransmissionDelayMs(std::uint32_t baud);

}  // namespace kelm::rs485
