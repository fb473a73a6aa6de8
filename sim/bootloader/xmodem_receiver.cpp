/*
 * Receives one XMODEM-CRC file on a stream. The first loop sends 'C' on each quiet second until a
 * start byte arrives. The second loop checks each 132-byte block rest for length, complement and
 * CRC, and answers ACK, NAK or CAN. The caller's faults inject one NAK per call and a cancel at a
 * chosen block. The result tells whether the file finished, was cancelled, never started or the
 * line went.
 */
#include "sim/bootloader/xmodem_receiver.h"

namespace kelm::sim::bootloader {

namespace {

constexpr std::uint8_t kSoh = 0x01, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;
constexpr int kAskEveryMs = 1000;
// Each read counts as an ask, but only a timed-out read sends 'C', so stray bytes shorten the
// wait.
constexpr int kAsks = 60;           // a minute of 'C' before giving up
constexpr int kBlockRestMs = 1000;  // the rest of a block must follow quickly
constexpr int kNextMs = 10000;      // the sender's next block or EOT

bool put(controller::FdStream& io, std::uint8_t b) {
  return io.write(std::span(&b, 1));
}

}  // namespace

// Bitwise MSB-first CRC-16 in a 32-bit accumulator, cut to 16 bits at the end; for the single byte
// 0x01, seven shifts give 0x8000, and the eighth gives 0x10000 ^ 0x1021, which masks to 0x1021.
std::uint16_t xmodemCrc(const std::uint8_t* data, std::size_t n) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<std::uint32_t>(data[i]) << 8;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
  }
  return static_cast<std::uint16_t>(crc & 0xFFFF);
}

ReceiveEnd receiveXmodem(controller::FdStream& io, std::vector<std::uint8_t>& file,
                         const ReceiveFaults& faults) {
  file.clear();
  std::uint8_t byte = 0;
  // Ask until the sender starts.
  int asks = 0;
  for (;;) {
    const int got = io.readExact(&byte, 1, kAskEveryMs);
    if (got < 0) return ReceiveEnd::Gone;
    if (got == 1 && (byte == kSoh || byte == kEot || byte == kCan)) break;
    if (++asks == kAsks) return ReceiveEnd::NoSender;
    if (got == 0) put(io, 'C');
  }
  // Block numbers are compared as uint8_t, so expected 256 matches block 0 after wrapping.
  int expected = 1;
  bool nakDone = false;
  // The first pass uses the start byte the asking loop already read.
  for (bool first = true;; first = false) {
    if (!first) {
      const int got = io.readExact(&byte, 1, kNextMs);
      if (got < 0) return ReceiveEnd::Gone;
      if (got == 0) return ReceiveEnd::NoSender;
    }
    if (byte == kEot) {
      put(io, kAck);
      return ReceiveEnd::Done;
    }
    if (byte == kCan) return ReceiveEnd::Cancelled;
    if (byte != kSoh) continue;  // noise between blocks
    std::uint8_t rest[132];
    const int got = io.readExact(rest, sizeof rest, kBlockRestMs);
    if (got < 0) return ReceiveEnd::Gone;
    const std::uint8_t number = rest[0];
    // number + rest[1] is computed in int, so block 3 needs complement 252; the CRC arrives high
    // byte first.
    const bool intact = got == static_cast<int>(sizeof rest) && number + rest[1] == 255 &&
                        xmodemCrc(rest + 2, 128) == ((rest[130] << 8) | rest[131]);
    if (!intact) {
      put(io, kNak);
      continue;
    }
    // A repeat of the last accepted block is acknowledged again without being stored.
    if (number == static_cast<std::uint8_t>(expected - 1)) {  // our ACK was lost
      put(io, kAck);
      continue;
    }
    // canBlock 0 never matches, since expected starts at 1 and only grows.
    if (number != static_cast<std::uint8_t>(expected) || expected == faults.canBlock) {
      put(io, kCan);
      put(io, kCan);
      return ReceiveEnd::Cancelled;
    }
    // nakDone is local, so each call refuses its block once and accepts the resend.
    if (expected == faults.nakBlock && !nakDone) {
      nakDone = true;
      put(io, kNak);
      continue;
    }
    // All 128 data bytes are kept, so the sender's padding ends up in the file.
    file.insert(file.end(), rest + 2, rest + 130);
    ++expected;
    put(io, kAck);
  }
}

}  // namespace kelm::sim::bootloader
