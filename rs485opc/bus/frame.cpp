/*
 * Builds the request frames sent on the line. A 16-bit shift register, fed most significant bit
 * first, gives both the checksum over whole bytes and the name hash over 7-bit character codes.
 * buildFrameBytes lays out address, flags, hash, data and checksum, and encodeFrameCharacters
 * turns each byte into two letters between "#" and a carriage return. buildFrame chains the hash,
 * the byte layout and the coding, and passes on a refusal as nullopt.
 */
#include "rs485opc/bus/frame.h"

namespace kelm::rs485 {

std::uint16_t checksumFeed(std::uint16_t reg, unsigned bits, unsigned width) {
  // Counts i down from width-1 to 0, so the highest of the low `width` bits goes in first; width 0
  // leaves the register unchanged.
  for (unsigned i = width; i-- > 0;) {
    const bool in = ((bits >> i) & 1u) != 0;
    const bool top = (reg & 0x8000u) != 0;
    reg = static_cast<std::uint16_t>(reg << 1);
    // The polynomial is applied when the incoming bit differs from the bit shifted out of the top,
    // which merges the input into the register in one pass.
    if (in != top) reg ^= kChecksumPolynomial;
  }
  return reg;
}

std::uint16_t frameChecksum(std::span<const std::uint8_t> bytes) {
  std::uint16_t reg = 0;
  for (std::uint8_t b : bytes) reg = checksumFeed(reg, b, 8);
  return reg;
}

namespace {

constexpr unsigned kBlankCode = 39;

unsigned characterCode(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
  switch (c) {
    case '-':
      return 36;
    case '_':
      return 37;
    case '/':
      return 38;
    case ' ':
      return kBlankCode;
    default:
      return 0;
  }
}

}  // namespace

std::uint16_t nameHash(std::string_view mnemonic) {
  // Unfilled slots keep the doubled blank code 78, so "A" and "A   " hash alike; every code fits
  // in 7 bits, since the largest, a marked blank, is 79.
  unsigned codes[4] = {kBlankCode * 2, kBlankCode * 2, kBlankCode * 2, kBlankCode * 2};
  std::size_t filled = 0;
  for (std::size_t i = 0; i < mnemonic.size() && filled < 4; ++i) {
    // A dot takes no slot, so a leading dot marks nothing.
    if (mnemonic[i] == '.') continue;
    unsigned code = characterCode(mnemonic[i]) * 2;
    // A dot right after a character sets the low bit of that character's doubled code: in "in.t"
    // the 'n' codes 47 instead of 46.
    if (i + 1 < mnemonic.size() && mnemonic[i + 1] == '.') code += 1;
    codes[filled++] = code;
  }
  std::uint16_t reg = 0;
  for (unsigned code : codes) reg = checksumFeed(reg, code, 7);
  return reg;
}

bool isValidMnemonic(std::string_view mnemonic) {
  std::size_t count = 0;
  for (char c : mnemonic) {
    if (c != '.') ++count;
  }
  return count <= 4;
}

std::optional<std::vector<std::uint8_t>> buildFrameBytes(bool address11, int address, bool request,
                                                         std::uint16_t hash,
                                                         std::span<const std::uint8_t> data) {
  const int maxAddress = address11 ? kMax11BitAddress : kMax8BitAddress;
  if (address < 0 || address > maxAddress || data.size() > kMaxFrameData) return std::nullopt;
  const auto adr = static_cast<unsigned>(address);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(6 + data.size());
  // Flags byte: the data count in bits 3..0 (at most 15, checked above), the request in bit 4, and
  // in 11-bit mode address bits 2..0 in bits 7..5; a request without data to 1001 gives 0x7D, then
  // 0x30.
  unsigned flags = static_cast<unsigned>(data.size());
  if (request) flags |= 0x10u;
  if (address11) {
    bytes.push_back(static_cast<std::uint8_t>(adr >> 3));
    flags |= (adr & 7u) << 5;
  } else {
    bytes.push_back(static_cast<std::uint8_t>(adr));
  }
  bytes.push_back(static_cast<std::uint8_t>(flags));
  bytes.push_back(static_cast<std::uint8_t>(hash >> 8));
  bytes.push_back(static_cast<std::uint8_t>(hash & 0xFFu));
  bytes.insert(bytes.end(), data.begin(), data.end());
  // The checksum covers address, flags, hash and data, everything in front of it.
  const std::uint16_t sum = frameChecksum(bytes);
  bytes.push_back(static_cast<std::uint8_t>(sum >> 8));
  bytes.push_back(static_cast<std::uint8_t>(sum & 0xFFu));
  return bytes;
}

std::string encodeFrameCharacters(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2 + 2);
  out.push_back(kFrameStart);
  for (std::uint8_t b : bytes) {
    // kNibbleBase is 'G', so 0x10 becomes "HG" and every character lies in G..V.
    out.push_back(static_cast<char>(kNibbleBase + (b >> 4)));
    out.push_back(static_cast<char>(kNibbleBase + (b & 0x0F)));
  }
  out.push_back(kFrameEnd);
  return out;
}

std::optional<std::string> buildFrame(bool address11, int address, bool request,
                                      std::string_view mnemonic,
                                      std::span<const std::uint8_t> data) {
  const auto bytes = buildFrameBytes(address11, address, request, nameHash(mnemonic), data);
  if (!bytes) return std::nullopt;
  return encodeFrameCharacters(*bytes);
}

}  // namespace kelm::rs485
