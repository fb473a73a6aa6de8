#include "servicelink/packets.h"

namespace kelm::servicelink {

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
  Bytes out{0x92, 0, 0, 0, 0};
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  return out;
}

static Bytes fileReadRequest(Bytes field) {
  Bytes out{0x31, 0x00};
  putU16(out, static_cast<std::uint16_t>(field.size()));
  out.insert(out.end(), field.begin(), field.end());
  return out;
}

Bytes fileReadRequestPlain(std::string_view name) {
  Bytes field(name.begin(), name.end());
  field.push_back(0x00);
  field.push_back(0xCD);
  return fileReadRequest(std::move(field));
}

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
