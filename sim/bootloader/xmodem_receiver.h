#pragma once
// The boot loader's XMODEM-CRC receiver: asks with 'C', takes 128-byte
// blocks checked by number, complement and CRC-16, answers ACK or NAK, ends
// at EOT. Written from the XMODEM rules on its own.
#include <cstdint>
#include <vector>

#include "sim/controller/fd_stream.h"

namespace kelm::sim::bootloader {

struct ReceiveFaults {
  int nakBlock = 0;  // NAK the first arrival of this block
  int canBlock = 0;  // cancel at this block
};

enum class ReceiveEnd { Done, Cancelled, NoSender, Gone };

// Receives one file into `file` (padding included).
ReceiveEnd receiveXmodem(controller::FdStream& io, std::vector<std::uint8_t>& file,
                         const ReceiveFaults& faults);

// CRC-16 as XMODEM uses it (polynomial 0x1021, start 0).
std::uint16_t xmodemCrc(const std::uint8_t* data, std::size_t n);

}  // namespace kelm::sim::bootloader
