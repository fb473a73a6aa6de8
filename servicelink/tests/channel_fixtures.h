#pragma once
// Controller answers for scripted-link tests.
#include <algorithm>
#include <string>
#include <string_view>

#include "servicelink/packets.h"

namespace kelm::servicelink::testing {

inline Bytes ctl(std::uint16_t code, std::uint16_t number) {
  return encodeControlPacket({kControlMarker, code, number});
}

inline Bytes packet(std::uint16_t number, bool last, const Bytes& body) {
  return encodeDataPacket(number, last, body);
}

inline Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// The first packet of a command reply: 7 preamble bytes, then text.
inline Bytes replyStart(std::string_view s) {
  constexpr std::size_t preamble = 7;
  Bytes body(preamble);
  for (std::size_t i = 0; i < preamble; ++i) body[i] = static_cast<std::uint8_t>(i + 1);
  body.resize(preamble + s.size());
  std::copy(s.begin(), s.end(), body.begin() + preamble);
  return body;
}

inline Bytes withZero(std::string_view s) {
  Bytes body = text(s);
  body.push_back(0);
  return body;
}

// One block of a file read as the controller sends it: a first packet with
// status, more-blocks flag and size, data cut into 128-byte packet bodies,
// and one pad byte closing the block's last packet.
inline std::vector<Bytes> readBlock(const Bytes& data, std::uint16_t more,
                                    std::uint16_t status = 0) {
  Bytes payload;
  putU16(payload, status);
  putU16(payload, more);
  putU16(payload, static_cast<std::uint16_t>(data.size()));
  payload.insert(payload.end(), data.begin(), data.end());
  payload.push_back(0);
  std::vector<Bytes> packets;
  std::uint16_t number = 1;
  for (std::size_t at = 0; at < payload.size(); at += 128, ++number) {
    std::size_t size = std::min<std::size_t>(128, payload.size() - at);
    Bytes body(payload.begin() + static_cast<std::ptrdiff_t>(at),
               payload.begin() + static_cast<std::ptrdiff_t>(at + size));
    packets.push_back(encodeDataPacket(number, at + size == payload.size(), body));
  }
  return packets;
}

inline Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return b;
}

}  // namespace kelm::servicelink::testing
