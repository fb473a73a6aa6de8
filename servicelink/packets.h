#pragma once
// Wire records of the controller's service channel: the data packet (an
// 8-byte header and a body), the 6-byte control packet, the checksum and the
// bodies of the requests a PC sends. Pure functions: bytes in, bytes out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kelm::servicelink {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kDataMarker = 0xAAAA;
inline constexpr std::uint16_t kControlMarker = 0x5555;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kControlSize = 6;
// Header and body of one packet must fit the channel's packet buffer.
inline constexpr std::size_t kPacketBufferSize = 4096;
inline constexpr std::size_t kMaxBody = kPacketBufferSize - kHeaderSize;

inline constexpr std::uint16_t kCodeAck = 10;
inline constexpr std::uint16_t kCodeRepeat = 20;

struct DataPacket {
  std::uint16_t marker = kDataMarker;
  std::uint16_t length = 0;
  std::uint16_t number = 1;
  std::uint8_t checksum = 0;
  std::uint8_t last = 1;
  Bytes data;
};

struct ControlPacket {
  std::uint16_t marker = kControlMarker;
  std::uint16_t code = kCodeAck;
  std::uint16_t number = 1;
  bool operator==(const ControlPacket&) const = default;
};

struct PacketHeader {
  std::uint16_t marker = 0;
  std::uint16_t length = 0;
  std::uint16_t number = 0;
  std::uint8_t checksum = 0;
  std::uint8_t last = 0;
};

inline std::uint16_t readU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void putU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// 8-bit sum of header (checksum byte counted as 0) and body.
std::uint8_t packetChecksum(std::span<const std::uint8_t> header,
                            std::span<const std::uint8_t> body);

// A whole packet on the wire; length and checksum are computed from the body.
Bytes encodeDataPacket(std::uint16_t number, bool last, std::span<const std::uint8_t> body);
Bytes encodeControlPacket(ControlPacket packet);

PacketHeader decodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes);
// A control packet from exactly 6 bytes; nothing when the count differs.
std::optional<ControlPacket> decodeControl(std::span<const std::uint8_t> bytes);

// Request bodies.
Bytes commandRequest(std::string_view text);
// Name field of a file read in filelink's form: name, 0x00, 0xCD.
Bytes fileReadRequestPlain(std::string_view name);
// Name field padded to an even length: name, 0x00, and 0xCD when the name
// length is even. Used by file writes and by the configurator's file read.
Bytes evenNameField(std::string_view name);
Bytes fileReadRequestEven(std::string_view name);
inline Bytes nextBlockRequest() {
  return Bytes{0x32};
}
inline Bytes endExchangeRequest() {
  return Bytes{0x02};
}
Bytes typeQueryRequest();

inline constexpr std::uint16_t kWriteSingle = 0x002F;
inline constexpr std::uint16_t kWriteBlocks = 0x012F;

}  // namespace kelm::servicelink
