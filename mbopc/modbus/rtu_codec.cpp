#include <algorithm>

#include "mbopc/modbus/frame_codec.h"

namespace kelm::mbopc {

namespace {

constexpr std::size_t header_bytes = 3;  // address, function, first data byte

}  // namespace

int modbus_rtu_codec::timing(int kind, int, int, int) const {
  switch (kind) {
    case timing_inter_byte:
    case timing_probe:
      return 50000;
    case timing_answer:
      return 1000000;
    default:
      return -1;
  }
}

int modbus_rtu_codec::encode(std::span<const std::uint8_t> pdu, byte_vector& out) const {
  if (pdu.size() < 2) return -2;
  // Requests are a few bytes long and the caller's buffer keeps its
  // capacity: appending byte by byte costs less than a block copy's set-up.
  out.reserve(out.size() + pdu.size() + 2);
  for (std::uint8_t b : pdu) out.push_back(b);
  const std::uint16_t crc = modbus_crc16(pdu);
  out.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  return static_cast<int>(out.size());
}

// The reply length follows from the function byte (and for reads from the
// byte count), so a complete frame is recognised without waiting for a gap.
int modbus_rtu_codec::expected_length(std::uint8_t function, std::uint8_t first_data) {
  if (function & 0x80U) return 5;
  switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 12:
    case 23:
      return first_data + 5;
    case 5:
    case 6:
    case 11:
    case 15:
    case 16:
      return 8;
    case 7:
      return 5;
    default:
      return -1;
  }
}

int modbus_rtu_codec::feed(int mode, std::span<const std::uint8_t> chunk, std::size_t& consumed) {
  consumed = 0;
  if (mode == feed_final) {
    raw_.insert(raw_.end(), chunk.begin(), chunk.end());
    consumed = chunk.size();
    return validate();
  }
  if (mode != feed_chunk) return feed_bad_mode;

  // The header tells the expected length; the frame takes no more than it
  // needs: bytes after it belong to nothing we asked for.
  const std::size_t held = raw_.size();
  if (held < header_bytes && held + chunk.size() >= header_bytes) {
    const auto header_byte = [&](std::size_t i) { return i < held ? raw_[i] : chunk[i - held]; };
    expected_ = expected_length(header_byte(1), header_byte(2));
  }
  const std::size_t wanted =
      expected_ > 0 ? static_cast<std::size_t>(expected_) : max_frame_bytes + 1;
  const std::size_t take = std::min(chunk.size(), wanted > held ? wanted - held : std::size_t{0});
  raw_.insert(raw_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
  consumed = take;

  if (expected_ > 0 && raw_.size() >= static_cast<std::size_t>(expected_)) return validate();
  // A frame of unknown length that has outgrown any valid frame will never
  // become one; stop collecting instead of growing without bound.
  if (raw_.size() > max_frame_bytes) return feed_too_long;
  return feed_incomplete;
}

int modbus_rtu_codec::validate() {
  if (raw_.empty()) return feed_nothing;
  if (raw_.size() < 4) return feed_too_short;
  if (raw_.size() > max_frame_bytes) return feed_too_long;
  const std::size_t body = raw_.size() - 2;
  const std::uint16_t crc = modbus_crc16(std::span(raw_).first(body));
  const auto received = static_cast<std::uint16_t>(raw_[body] | (raw_[body + 1] << 8));
  // A frame that fails its check hands over no payload.
  payload_.clear();
  if (crc != received) return feed_bad_checksum;
  payload_.assign(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(body));
  return feed_frame;
}

// Until the header is in, the bytes it still lacks; then the rest of a frame
// of known length, or -1 when the function has no length rule.
int modbus_rtu_codec::remaining() const {
  if (raw_.size() < header_bytes) return static_cast<int>(header_bytes - raw_.size());
  if (expected_ <= 0) return expected_;
  return expected_ - static_cast<int>(raw_.size());
}

void modbus_rtu_codec::reset() {
  frame_codec::reset();
  expected_ = -1;
}

}  // namespace kelm::mbopc
