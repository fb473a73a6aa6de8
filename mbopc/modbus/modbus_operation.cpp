/*
 * Builds the request bytes for one Modbus function over one address range and interprets the reply
 * payload. create keeps only a supported function, and set_range checks the range against that
 * function's limits. encode_request then lays out the slave address and PDU from start_, count_
 * and, for writes, data_. decode_reply checks the slave and function, turns exception replies into
 * negative codes and, for reads, fills data_, which take_data copies out.
 */
#include "mbopc/modbus/modbus_operation.h"

namespace kelm::mbopc {

namespace {

bool is_supported(int function) {
  return (function >= 1 && function <= 6) || function == 15 || function == 16;
}

std::uint8_t high(int v) {
  return static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
std::uint8_t low(int v) {
  return static_cast<std::uint8_t>(v & 0xFF);
}

// Largest byte count one request can announce.
constexpr std::size_t max_request_data = 255;

}  // namespace

modbus_operation modbus_operation::create(int function) {
  modbus_operation op;
  if (is_supported(function)) op.function_ = function;
  return op;
}

void modbus_operation::set_range(int start, int count) {
  // An address beyond 16 bits would wrap on the wire and reach a different
  // register, so such a range is refused like an oversized count.
  if (start < 0 || start > 0xFFFF) return;
  int limit = 0;
  switch (function_) {
    case 1:
    case 2:
      limit = 2000;
      break;
    case 3:
    case 4:
      limit = 125;
      break;
    case 15:
      limit = 1968;
      break;
    case 16:
      limit = 120;
      break;
    // Single writes take count unchecked: for function 5 it is the coil value, so any nonzero
    // count sends 0xFF 0x00.
    case 5:
    case 6:
      start_ = start;
      count_ = count;
      return;
    default:
      return;
  }
  // Count must lie in 1..limit; an out-of-range count leaves both start and count unchanged.
  if (count < 1 || count > limit) return;
  start_ = start;
  count_ = count;
}

int modbus_operation::encode_request(byte_vector& out, int address) const {
  const int slave = address < 0 ? slave_ : address;
  switch (function_) {
    case 1:
    case 2:
    case 3:
    case 4:
      // Example: slave 1, function 3, start 300, count 10 gives {1, 3, 0x01, 0x2C, 0x00, 0x0A}.
      out = {low(slave), low(function_), high(start_), low(start_), high(count_), low(count_)};
      return 0;
    case 5:
      out = {low(slave),
             low(function_),
             high(start_),
             low(start_),
             static_cast<std::uint8_t>(count_ != 0 ? 0xFF : 0x00),
             0x00};
      return 0;
    case 6:
      // The value has to be there; reading past the data would send garbage.
      if (data_.size() < 2) return op_bad_function;
      out = {low(slave), low(function_), high(start_), low(start_), data_[0], data_[1]};
      return 0;
    case 15:
    case 16:
      if (data_.size() > max_request_data) return op_bad_function;
      out = {low(slave),
             low(function_),
             high(start_),
             low(start_),
             high(count_),
             low(count_),
             static_cast<std::uint8_t>(data_.size())};
      out.insert(out.end(), data_.begin(), data_.end());
      return 0;
    default:
      return op_bad_function;
  }
}

int modbus_operation::decode_reply(std::span<const std::uint8_t> payload, int address) {
  const int slave = address < 0 ? slave_ : address;
  if (payload.size() < 3 || payload[0] != slave) return op_bad_reply;
  const std::uint8_t function = payload[1];
  if ((function & 0x7F) != function_) return op_bad_reply;
  // Example: with function 3, payload {1, 0x83, 2} returns -(256 + 2) = -258.
  if (function & 0x80) return -(op_exception_base + payload[2]);
  switch (function_) {
    case 1:
    case 2:
    case 3:
    case 4:
      // payload[2] is the reply's byte count; data_ takes every byte after it, up to the payload's
      // end.
      if (static_cast<std::size_t>(payload[2]) + 3 > payload.size()) return op_bad_reply;
      data_.assign(payload.begin() + 3, payload.end());
      return 0;
    case 5:
    case 6:
    case 15:
    case 16:
      return 0;
    default:
      return op_bad_function;
  }
}

int modbus_operation::take_data(byte_vector& out) const {
  if (function_ < 0) return op_bad_function;
  out = data_;
  return 0;
}

}  // namespace kelm::mbopc
