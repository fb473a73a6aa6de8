#pragma once
// One Modbus function over one address range: builds the request (slave
// address + PDU) and interprets the reply payload a codec delivered.
#include <cstdint>
#include <span>

#include "mbopc/modbus/frame_codec.h"

namespace kelm::mbopc {

// Results of encode_request / decode_reply / take_data besides 0.
inline constexpr int op_bad_reply = -3;
inline constexpr int op_bad_function = -4;
// decode_reply answers -(op_exception_base + code) for an exception reply.
inline constexpr int op_exception_base = 256;

class modbus_operation {
 public:
  modbus_operation() = default;

  // Only functions 1-6, 15 and 16 are kept; any other leaves the function 0.
  static modbus_operation create(int function);

  // Stores start and count when the count is within the function's limit
  // and start is a 16-bit address; otherwise the range stays as it was.
  void set_range(int start, int count);
  void set_slave(int address) { slave_ = address; }

  // A negative address means the slave set with set_slave.
  int encode_request(byte_vector& out, int address) const;
  int decode_reply(std::span<const std::uint8_t> payload, int address);

  int take_data(byte_vector& out) const;
  void clear_data() { data_.clear(); }

  int function() const { return function_; }
  int start() const { return start_; }
  // Number of registers or bits; for function 5 the coil value.
  int count() const { return count_; }
  int slave() const { return slave_; }
  // Reads: the data bytes of the last reply. Writes: the bytes to send, words
  // already in wire order.
  byte_vector& data() { return data_; }
  const byte_vector& data() const { return data_; }

  int cycle_stamp() const { return cycle_stamp_; }
  void set_cycle_stamp(int cycle) { cycle_stamp_ = cycle; }
  int users() const { return users_; }
  void add_user() { ++users_; }

 private:
  int function_ = 0;
  byte_vector data_;
  int start_ = 0;
  int count_ = 0;
  int slave_ = 0;
  int cycle_stamp_ = 0;
  int users_ = 0;
};

}  // namespace kelm::mbopc
