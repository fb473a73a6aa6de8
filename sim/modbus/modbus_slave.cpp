/*
 * Answers Modbus requests from a slave's four in-memory tables, and works out from an RTU
 * request's first bytes how long it is. answer checks the slave address, then any injected fault,
 * then dispatches on the function code to the read helpers or to in-place writes. It returns
 * either a normal reply or an exception made of address, function | 0x80 and code. Replies carry
 * the address and PDU but no checksum, and broadcasts are carried out but return nothing.
 * rtu_request_length needs only the head of a frame, so a reader can tell when the frame is
 * complete.
 */
#include "sim/modbus/modbus_slave.h"

namespace kelm::sim {

namespace {

// Exception codes that go in the third byte of an exception reply.
constexpr std::uint8_t illegal_function = 1;
constexpr std::uint8_t illegal_address = 2;
constexpr std::uint8_t illegal_value = 3;

// Big-endian 16-bit field; the caller must already have checked that at + 1 is inside b.
int word(std::span<const std::uint8_t> b, std::size_t at) {
  return (b[at] << 8) | b[at + 1];
}

void put_word(byte_vector& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

byte_vector exception(std::uint8_t address, std::uint8_t function, std::uint8_t code) {
  return {address, static_cast<std::uint8_t>(function | 0x80), code};
}

// Start and count both come from 16-bit fields, so start + count cannot overflow int; e.g. size
// 1000, start 999, count 2 gives 1001 and fails.
bool in_range(std::size_t size, int start, int count) {
  return start >= 0 && count >= 0 && static_cast<std::size_t>(start + count) <= size;
}

// Bits go least significant first within each byte. Discrete inputs 0..9, with 0, 3, 6 and 9 on,
// give 0x49 (bits 0, 3, 6) and 0x02 (bit 1 for input 9), with a byte count of (10 + 7) / 8 = 2.
byte_vector read_bits(const std::vector<bool>& table, std::uint8_t address, std::uint8_t function,
                      int start, int count) {
  // The count is checked before the range, so an oversized count gets illegal_value even when it
  // also runs past the table.
  if (count < 1 || count > 2000) return exception(address, function, illegal_value);
  if (!in_range(table.size(), start, count)) return exception(address, function, illegal_address);
  byte_vector out{address, function, static_cast<std::uint8_t>((count + 7) / 8)};
  for (int i = 0; i < count; ++i) {
    // A fresh byte starts at every eighth bit, so out.back() is always the byte that bit i belongs
    // to.
    if (i % 8 == 0) out.push_back(0);
    if (table[static_cast<std::size_t>(start + i)]) {
      out.back() = static_cast<std::uint8_t>(out.back() | (1 << (i % 8)));
    }
  }
  return out;
}

byte_vector read_words(const std::vector<std::uint16_t>& table, std::uint8_t address,
                       std::uint8_t function, int start, int count) {
  // 125 registers is the most that fits a one-byte byte count (250).
  if (count < 1 || count > 125) return exception(address, function, illegal_value);
  if (!in_range(table.size(), start, count)) return exception(address, function, illegal_address);
  byte_vector out{address, function, static_cast<std::uint8_t>(count * 2)};
  for (int i = 0; i < count; ++i) put_word(out, table[static_cast<std::size_t>(start + i)]);
  return out;
}

}  // namespace

modbus_slave_model::modbus_slave_model(int address, std::size_t size)
    : coils(size), discrete_inputs(size), holding(size), input(size), address_(address) {
  // The casts wrap once i passes 0xFFFF, or 0xEFFF for input registers.
  for (std::size_t i = 0; i < size; ++i) {
    holding[i] = static_cast<std::uint16_t>(i);
    input[i] = static_cast<std::uint16_t>(0x1000 + i);
    discrete_inputs[i] = i % 3 == 0;
  }
}

// The exception chosen for an address the request touches; 0 for none.
std::uint8_t modbus_slave_model::injected_exception(std::span<const std::uint8_t> request) const {
  // Start and count are read from bytes 2..5, so shorter requests are never faulted. Functions 5
  // and 6 carry a value in bytes 4..5, so they count as one address. The map is walked in
  // ascending address order, so when several faulty addresses fall in the range the lowest one's
  // code wins. E.g. a rule at 100 hits start 99, count 2 (99..100) but not start 101.
  if (exceptions.empty() || request.size() < 6) return 0;
  const int start = word(request, 2);
  int count = 1;
  if (request[1] <= 4 || request[1] == 15 || request[1] == 16) count = word(request, 4);
  for (const auto& [at, code] : exceptions) {
    if (at >= start && at < start + count) return code;
  }
  return 0;
}

byte_vector modbus_slave_model::answer(std::span<const std::uint8_t> request) {
  if (request.size() < 2) return {};
  const std::uint8_t address = request[0];
  // Requests for other slaves get an empty reply; address 0 goes on as a broadcast.
  if (address != address_ && address != 0) return {};
  const std::uint8_t function = request[1];
  byte_vector reply;
  const auto body = request.size();
  // The injected fault is checked before the function code and the length, so it takes the place
  // of any other error; a broadcast gets no reply either way.
  if (const std::uint8_t code = injected_exception(request); code != 0) {
    return address == 0 ? byte_vector{} : exception(address, function, code);
  }
  switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: {
      // A read request is exactly address, function, start and count: six bytes.
      if (body != 6) {
        reply = exception(address, function, illegal_value);
        break;
      }
      const int start = word(request, 2);
      const int count = word(request, 4);
      if (function == 1) reply = read_bits(coils, address, function, start, count);
      if (function == 2) reply = read_bits(discrete_inputs, address, function, start, count);
      if (function == 3) reply = read_words(holding, address, function, start, count);
      if (function == 4) reply = read_words(input, address, function, start, count);
      break;
    }
    case 5:
    case 6: {
      if (body != 6) {
        reply = exception(address, function, illegal_value);
        break;
      }
      const int at = word(request, 2);
      const int value = word(request, 4);
      if (!in_range(function == 5 ? coils.size() : holding.size(), at, 1)) {
        reply = exception(address, function, illegal_address);
        break;
      }
      if (function == 5) {
        // 0xFF00 turns the coil on and 0x0000 turns it off; any other value is refused before the
        // table changes.
        if (value != 0xFF00 && value != 0) {
          reply = exception(address, function, illegal_value);
          break;
        }
        coils[static_cast<std::size_t>(at)] = value == 0xFF00;
      } else {
        holding[static_cast<std::size_t>(at)] = static_cast<std::uint16_t>(value);
      }
      // A single write's reply echoes the request unchanged.
      reply.assign(request.begin(), request.end());
      break;
    }
    case 15:
    case 16: {
      // Byte 6 holds the data byte count, so at least seven bytes must be present before it is
      // read.
      if (body < 7) {
        reply = exception(address, function, illegal_value);
        break;
      }
      const int start = word(request, 2);
      const int count = word(request, 4);
      const std::size_t bytes = request[6];
      const std::size_t needed = function == 15 ? static_cast<std::size_t>((count + 7) / 8)
                                                : static_cast<std::size_t>(count) * 2;
      const int limit = function == 15 ? 1968 : 123;
      // Example: "01 10 00 00 00 02 04 AB CD 00 01" has count 2, so 4 data bytes are needed; byte
      // 6 says 4 and the body is 7 + 4 = 11. Any mismatch gets illegal_value.
      if (count < 1 || count > limit || bytes != needed || body != 7 + bytes) {
        reply = exception(address, function, illegal_value);
        break;
      }
      if (!in_range(function == 15 ? coils.size() : holding.size(), start, count)) {
        reply = exception(address, function, illegal_address);
        break;
      }
      for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(start + i);
        if (function == 15) {
          // Coil i comes from data byte i / 8, bit i % 8, the same packing read_bits uses.
          coils[at] = (request[7 + static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
        } else {
          holding[at] =
              static_cast<std::uint16_t>(word(request, 7 + static_cast<std::size_t>(i) * 2));
        }
      }
      // The multiple-write reply is the first six request bytes: address, function, start and
      // count.
      reply.assign(request.begin(), request.begin() + 6);
      break;
    }
    default:
      reply = exception(address, function, illegal_function);
      break;
  }
  // A broadcast has already been carried out above, writes included, but it is never answered.
  if (address == 0) return {};
  return reply;
}

int rtu_request_length(std::span<const std::uint8_t> head) {
  if (head.size() < 2) return 0;
  switch (head[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      // Address, function, two 16-bit fields and a two-byte CRC: eight bytes.
      return 8;
    case 15:
    case 16:
      // Seven header bytes, then the data bytes named in byte 6, then the CRC; e.g. a byte count
      // of 4 gives 13. Until byte 6 has arrived the length cannot be known.
      return head.size() < 7 ? 0 : 9 + head[6];
    default:
      return -1;
  }
}

}  // namespace kelm::sim
