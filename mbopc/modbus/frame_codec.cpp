#include "mbopc/modbus/frame_codec.h"

#include <array>

namespace kelm::mbopc {

namespace {

// CRC tables for the reflected polynomial 0xA001. The first is the usual
// byte-wise table (the high/low table pair of the serial line standard,
// folded into one); table k gives the effect of a byte followed by k zero
// bytes, so four bytes are folded in with four independent look-ups.
using crc_tables = std::array<std::array<std::uint16_t, 256>, 4>;

constexpr crc_tables make_crc_tables() {
  crc_tables tables{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) ? (crc >> 1) ^ 0xA001U : crc >> 1;
    tables[0][i] = static_cast<std::uint16_t>(crc);
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned before = tables[k - 1][i];
      tables[k][i] = static_cast<std::uint16_t>((before >> 8) ^ tables[0][before & 0xFFU]);
    }
  }
  return tables;
}

constexpr crc_tables crc_table = make_crc_tables();

}  // namespace

std::uint16_t modbus_crc16(std::span<const std::uint8_t> bytes) {
  unsigned crc = 0xFFFF;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  // The 16-bit register meets only the first two bytes of each group of four.
  for (; left >= 4; left -= 4, p += 4) {
    crc = static_cast<unsigned>(crc_table[3][(crc ^ p[0]) & 0xFFU] ^
                                crc_table[2][((crc >> 8) ^ p[1]) & 0xFFU] ^ crc_table[1][p[2]] ^
                                crc_table[0][p[3]]);
  }
  // Two bytes fill the register exactly; a last odd byte goes in alone.
  if (left >= 2) {
    crc = static_cast<unsigned>(crc_table[1][(crc ^ p[0]) & 0xFFU] ^
                                crc_table[0][((crc >> 8) ^ p[1]) & 0xFFU]);
    left -= 2;
    p += 2;
  }
  if (left > 0) crc = (crc >> 8) ^ crc_table[0][(crc ^ *p) & 0xFFU];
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
