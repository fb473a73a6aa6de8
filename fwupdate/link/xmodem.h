#pragma once
// XMODEM-CRC sender: 128-byte blocks (SOH, number, complement, data padded
// with 0x1A, CRC-16 high byte first), NAK repeats limited per transfer, CAN
// from the receiver, EOT until acknowledged. Driven by a ByteLink, so it
// runs on any port or on a test's script.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <span>

#include "fwupdate/link/byte_link.h"

namespace kelm::fwupdate::xmodem {

inline constexpr std::uint8_t SOH = 0x01;
inline constexpr std::uint8_t EOT = 0x04;
inline constexpr std::uint8_t ACK = 0x06;
inline constexpr std::uint8_t NAK = 0x15;
inline constexpr std::uint8_t CAN = 0x18;
inline constexpr std::uint8_t CRC_REQUEST = 'C';
inline constexpr std::uint8_t PAD = 0x1A;

inline constexpr std::size_t kDataSize = 128;
inline constexpr std::size_t kBlockSize = 3 + kDataSize + 2;
// NAKs one transfer may take; the last of them ends it.
inline constexpr int kNakLimit = 3;
// EOTs sent before the transfer counts as unacknowledged.
inline constexpr int kEotAttempts = 3;
// Bytes other than ACK, NAK, CAN and 'C' skipped while one block waits for
// its answer before the block counts as unacknowledged.
inline constexpr int kStrayByteLimit = 1024;

using Block = std::array<std::uint8_t, kBlockSize>;

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection.
std::uint16_t crc16(std::span<const std::uint8_t> data);

// Block `number` (taken modulo 256) carrying `data` (at most 128 bytes,
// the rest filled with 0x1A).
Block buildBlock(std::uint32_t number, std::span<const std::uint8_t> data);

struct Hooks {
  // After each new block has gone out (not its repeats), with its 128 bytes.
  std::function<void(std::size_t)> blockSent;
  // The receiver cancelled (CAN); the sender then ends with kNotAcknowledged.
  std::function<void()> cancelledByReceiver;
};

struct Result {
  int code = 0;                 // kSuccess or the failure number
  std::uint32_t lastBlock = 0;  // number (not modulo) of the block last sent; 0: none
  bool inEot = false;           // the failure came while ending the transfer
};

// Sends the rest of `file`. A read of fewer than 128 bytes makes the last
// block, so a file whose length is a multiple of 128 ends with a block of
// padding only.
Result send(ByteLink& link, std::istream& file, const Hooks& hooks = {});

}  // namespace kelm::fwupdate::xmodem
