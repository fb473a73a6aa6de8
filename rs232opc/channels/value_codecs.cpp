/*
 * Implements the codecs declared alongside it. Each function is pure and depends only on its
 * arguments.
 */
#include "rs232opc/channels/value_codecs.h"

#include <cmath>

namespace kelm::rs232 {

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) {
      // The CRC is computed in reflected form one bit at a time: shift right, and xor with 0x8C
      // when the bit shifted out was 1.
      crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C)
                      : static_cast<std::uint8_t>(crc >> 1);
    }
  }
  return crc;
}

bool closedByCrcComplement(std::span<const std::uint8_t> frame) {
  if (frame.empty()) return false;
  // The last byte must equal the complement of the CRC of every byte before it. An empty frame has
  // no last byte and is rejected.
  const std::uint8_t expected = static_cast<std::uint8_t>(~crc8(frame.first(frame.size() - 1)));
  return frame.back() == expected;
}

int signedWord(std::uint16_t w) {
  // Words 0x8000 to 0x80FF stay positive (0x80FF is 33023). From 0x8100 up, the word is read as
  // two's complement, so 0xFFFF is -1.
  return w >= 0x8100 ? static_cast<int>(w) - 65536 : static_cast<int>(w);
}

WordReading readWord(std::uint16_t w, double scale) {
  WordReading r;
  if (w == kNoValueA || w == kNoValueB) {
    r.noValue = true;
    return r;
  }
  const int v = signedWord(w);
  // The range test uses the raw integer before scaling, so -2001 is out of range at any scale.
  r.outOfRange = v < -2000;
  r.value = v / scale;
  return r;
}

double scaleFromByte(std::uint8_t b) {
  // b = 3 gives 100, b = 5 gives 1 and b = 6 gives 0.1.
  return std::pow(10.0, 5 - static_cast<int>(b));
}

double dividerScale(int dividerIndex) {
  // Index 0 and any negative index give 10. From index 1 the scale is 10^(i-1): 1, 10, 100.
  if (dividerIndex <= 0) return 10.0;
  return std::pow(10.0, dividerIndex - 1);
}

std::optional<int> decode13Bit(std::uint16_t w) {
  if (w == kNoValueA || w == kNoValueB) return std::nullopt;
  // When bit 12 is set, 65536 - w modulo 4096 is the magnitude: 0x1FE7 gives 25, which is returned
  // as -25.
  if (w & 0x1000) return -((65536 - static_cast<int>(w)) % 4096);
  return static_cast<int>(w);
}

std::optional<std::uint16_t> encode13Bit(int v) {
  if (v < -4095 || v > 4095) return std::nullopt;
  // The cast to unsigned keeps the two's-complement bits, so the low 12 bits of -25 are 0xFE7 and
  // the result is 0x1FE7.
  const auto low = static_cast<std::uint16_t>(static_cast<unsigned>(v) & 0x0FFFu);
  return static_cast<std::uint16_t>(v < 0 ? low | 0x1000u : low);
}

std::optional<double> decode3Byte(std::uint8_t m0, std::uint8_t m1, std::uint8_t e) {
  if (e == 0x63) return std::nullopt;
  if (e == 0) return 0.0;
  // With e = 0x12, x = 2; with e = 0x52, bit 6 is set and x = -2. ldexp then gives m·2^x.
  int x = (e & 0x3F) - 16;
  if (e & 0x40) x = -x;
  double value = std::ldexp(static_cast<double>(m0 + 256 * m1), x);
  if (e & 0x80) value = -value;
  // Anything outside -273..5000 gives nothing, just like the 0x63 mark checked above.
  if (value < -273.0 || value > 5000.0) return std::nullopt;
  return value;
}

}  // namespace kelm::rs232
