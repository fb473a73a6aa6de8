#pragma once
// The number formats of the instruments behind the UX-4 adapter: the frame
// checksum of the DV306 family, its 13-bit numbers, the 16-bit words of the
// multi-channel instruments and the 3-byte values of the DV123.
#include <cstdint>
#include <optional>
#include <span>

namespace kelm::rs232 {

// CRC-8 of the 1-Wire bus (reflected polynomial 0x8C, initial 0, no final
// inversion). A frame closes with the complement of the CRC of its bytes.
std::uint8_t crc8(std::span<const std::uint8_t> bytes);
bool closedByCrcComplement(std::span<const std::uint8_t> frame);

// Words of 0xAAAA and 0xBBBB carry no value.
inline constexpr std::uint16_t kNoValueA = 0xAAAA;
inline constexpr std::uint16_t kNoValueB = 0xBBBB;

inline std::uint16_t wordAt(std::span<const std::uint8_t> data, std::size_t index) {
  const std::size_t at = index * 2;
  if (at + 1 >= data.size()) return kNoValueB;
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

// A 16-bit word as a signed reading: from 0x8100 up it is negative.
int signedWord(std::uint16_t w);

struct WordReading {
  bool noValue = false;     // 0xAAAA or 0xBBBB
  bool outOfRange = false;  // negative below -2000
  double value = 0;         // divided by the scale
};
WordReading readWord(std::uint16_t w, double scale);

// The scale of a type-12 channel from its byte b of the second answer.
double scaleFromByte(std::uint8_t b);
// The scale of a type-14 channel from its divider index.
double dividerScale(int dividerIndex);

// A DV306-family 13-bit number: nothing for 0xAAAA and 0xBBBB.
std::optional<int> decode13Bit(std::uint16_t w);
// A number in -4095..4095 as the frame stores it; nothing outside.
std::optional<std::uint16_t> encode13Bit(int v);

// A DV123 3-byte value (m0, m1, e); nothing when it is not valid.
std::optional<double> decode3Byte(std::uint8_t m0, std::uint8_t m1, std::uint8_t e);

}  // namespace kelm::rs232
