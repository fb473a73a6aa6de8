/*
 * Encodes and decodes the service protocol's packets. A data packet is an 8-byte header (marker,
 * body length, number, checksum, last flag) followed by its body, and a control packet is three
 * 16-bit fields. The request builders make the bodies of the command, file-read and type-query
 * requests.
 */
#include "servicelink/packets.h"

#include <algorithm>

namespace kelm::servicelink {

// Sums every header byte except index 6, the checksum's own slot, and every body byte, keeping the
// low 8 bits, so slot 6 may be empty or filled. E.g. a total of 310 gives 54.
std::uint8_t packetChecksum(std::span<const std::uint8_t> header,
                            std::span<const std::uint8_t> body) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (i != 6) sum += header[i];
  }
  for (auto b : body) sum += b;
  return static_cast<std::uint8_t>(sum & 0xFF);
}

Bytes encodeDataPacket(std::uint16_t number, bool last, std::span<const std::uint8_t> body) {
  Bytes out;
  out.reserve(kHeaderSize + body.size());
  putU16(out, kDataMarker);
  putU16(out, static_cast<std::uint16_t>(body.size()));
  putU16(out, number);
  out.push_back(0);
  out.push_back(last ? 1 : 0);
  out.insert(out.end(), body.begin(), body.end());
  // Filled last, once the header is complete, because the checksum covers the header and the body.
  out[6] = packetChecksum(std::span(out).first(kHeaderSize), body);
  return out;
}

Bytes encodeControlPacket(ControlPacket packet) {
  Bytes out;
  putU16(out, packet.marker);
  putU16(out, packet.code);
  putU16(out, packet.number);
  return out;
}

PacketHeader decodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes) {
  PacketHeader h;
  h.marker = readU16(&bytes[0]);
  h.length = readU16(&bytes[2]);
  h.number = readU16(&bytes[4]);
  h.checksum = bytes[6];
  h.last = bytes[7];
  return h;
}

std::optional<ControlPacket> decodeControl(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kControlSize) return std::nullopt;
  return ControlPacket{readU16(&bytes[0]), readU16(&bytes[2]), readU16(&bytes[4])};
}

Bytes commandRequest(std::string_view text) {
  // A fixed head, the text and its terminating zero, filled in place.
  constexpr std::size_t head = 5;
  Bytes out(head, 0);
  out[0] = 0x92;
  // The size grows to head + text + 1, so the zero fill supplies the terminator; e.g. "ab" gives 8
  // bytes.
  out.resize(head + text.size() + 1, 0);
  std::copy(text.begin(), text.end(), out.begin() + head);
  return out;
}

static Bytes fileReadRequest(const Bytes& field) {
  // A fixed head and the name field, filled in place.
  constexpr std::size_t head = 4;
  // The field's length is cut to 16 bits and stored in bytes 2–3, low byte first.
  const auto length = static_cast<std::uint16_t>(field.size());
  Bytes out(head + field.size());
  out[0] = 0x31;
  out[1] = 0x00;
  out[2] = static_cast<std::uint8_t>(length & 0xFF);
  out[3] = static_cast<std::uint8_t>(length >> 8);
  std::copy(field.begin(), field.end(), out.begin() + head);
  return out;
}

// Always appends both bytes, so the field's length is even only for names of odd length.
Bytes fileReadRequestPlain(std::string_view name) {
  Bytes field(name.begin(), name.end());
  field.push_back(0x00);
  field.push_back(0xCD);
  return fileReadRequest(field);
}

// The field is the name plus a zero, with one more byte when that total would be odd, so its
// length is always even: "ab" and "abc" both give 4 bytes.
Bytes evenNameField(std::string_view name) {
  Bytes field(name.begin(), name.end());
  field.push_back(0x00);
  if (name.size() % 2 == 0) field.push_back(0xCD);
  return field;
}

Bytes fileReadRequestEven(std::string_view name) {
  return fileReadRequest(evenNameField(name));
}

Bytes typeQueryRequest() {
  return Bytes{0x42, 0xFF, 0xFF, 0xFF, 0xFF};
}

}  // namespace kelm::servicelink
