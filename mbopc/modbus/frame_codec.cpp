#include "mbopc/modbus/frame_codec.h"

#include <array>

namespace kelm::mbopc {

namespace {

// Byte-wise CRC table for the reflected polynomial 0xA001; the same values
// as the high/low table pair of the serial line standard, folded into one.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) ? (crc >> 1) ^ 0xA001U : crc >> 1;
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}

constexpr auto crc_table = make_crc_table();

}  // namespace

std::uint16_t modbus_crc16(std::span<const std::uint8_t> bytes) {
  unsigned crc = 0xFFFF;
#pragma GCC unroll 4
  for (std::uint8_t b : bytes) crc = (crc >> 8) ^ crc_table[(crc ^ b) & 0xFFU];
  return static_cast<std::uint16_t>(crc);
}

std::uint8_t modbus_lrc(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(0x100U - (sum & 0xFFU));
}

int frame_codec::timing(int, int, int, int) const {
  return -1;
}

bool frame_codec::is_frame_start(std::uint8_t) const {
  return false;
}

int frame_codec::feed(int, std::span<const std::uint8_t>, std::size_t& consumed) {
  consumed = 0;
  return -1;
}

// The buffers change owners instead of the bytes being copied: the codec
// keeps the caller's old buffer for the next frame.
void frame_codec::take_payload(byte_vector& out) {
  out.swap(payload_);
  payload_.clear();
}

void frame_codec::reset() {
  payload_.clear();
  raw_.clear();
}

int frame_codec::remaining() const {
  return -1;
}

int frame_codec::encode(std::span<const std::uint8_t>, byte_vector&) const {
  return -1;
}

}  // namespace kelm::mbopc
