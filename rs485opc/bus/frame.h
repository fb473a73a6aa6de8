#pragma once
// Request frames of the instruments' ASCII bus: the binary frame (address,
// flags, name hash, data, checksum), its character coding, and the 16-bit
// register that gives both the frame checksum and the parameter name hash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::rs485 {

// Hash of "n.Err": the instrument answers with it instead of a value.
inline constexpr std::uint16_t kErrorAnswerHash = 0x0233;
inline constexpr std::uint16_t kChecksumPolynomial = 0x8F57;
inline constexpr std::size_t kMaxFrameData = 15;  // 4-bit data count
inline constexpr int kMax8BitAddress = 255;
inline constexpr int kMax11BitAddress = 2047;
inline constexpr char kFrameStart = '#';
inline constexpr char kFrameEnd = '\r';
inline constexpr int kNibbleBase = 71;  // 'G' carries nibble 0, 'V' nibble 15

// Feeds the `width` low bits of `bits` (most significant first) through the
// checksum register.
std::uint16_t checksumFeed(std::uint16_t reg, unsigned bits, unsigned width);

// Checksum of whole bytes, register starting from 0.
std::uint16_t frameChecksum(std::span<const std::uint8_t> bytes);

// Name hash of a mnemonic: "." marks the preceding character, blanks fill
// up to four characters, case does not matter. Characters past the fourth
// (dots not counted) do not take part.
std::uint16_t nameHash(std::string_view mnemonic);

// Whether a mnemonic has at most four characters other than ".".
bool isValidMnemonic(std::string_view mnemonic);

// The binary frame; nullopt when the address is out of range for its mode
// or there are more data bytes than the count field holds.
std::optional<std::vector<std::uint8_t>> buildFrameBytes(bool address11, int address, bool request,
                                                         std::uint16_t hash,
                                                         std::span<const std::uint8_t> data);

// "#", two characters per byte (high nibble first), carriage return.
std::string encodeFrameCharacters(std::span<const std::uint8_t> bytes);

// Both steps: the characters sent on the line.
std::optional<std::string> buildFrame(bool address11, int address, bool request,
                                      std::string_view mnemonic,
                                      std::span<const std::uint8_t> data);

}  // namespace kelm::rs485
