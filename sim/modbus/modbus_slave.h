#pragma once
// A Modbus slave's data and request handling, without any line: a request
// (slave address + PDU) in, the reply payload out. The simulator frames it
// as RTU or ASCII.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "mbopc/modbus/frame_codec.h"

namespace kelm::sim {

using mbopc::byte_vector;

class modbus_slave_model {
 public:
  // Tables of `size` entries each. Holding register i starts as i, input
  // register i as 0x1000 + i, discrete input i is on when i is a multiple of
  // three, coils start off: recognisable values for demos and tests.
  explicit modbus_slave_model(int address = 1, std::size_t size = 1000);

  int address() const { return address_; }

  // The reply payload; empty when the request is for another slave or a
  // broadcast (address 0, executed without a reply).
  byte_vector answer(std::span<const std::uint8_t> request);

  std::vector<bool> coils;
  std::vector<bool> discrete_inputs;
  std::vector<std::uint16_t> holding;
  std::vector<std::uint16_t> input;

  // Faults: a request whose range touches one of these addresses (in any
  // table) gets the exception code instead of its answer.
  std::map<int, std::uint8_t> exceptions;
  // A silent slave takes requests (and executes writes) but never answers.
  bool silent = false;

 private:
  std::uint8_t injected_exception(std::span<const std::uint8_t> request) const;

  int address_;
};

// Length of an RTU request (with CRC) from its first bytes, 0 while more
// bytes are needed to tell, -1 for a function without a length rule.
int rtu_request_length(std::span<const std::uint8_t> head);

}  // namespace kelm::sim
