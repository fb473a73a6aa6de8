#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mbopc/modbus/modbus_operation.h"

// First byte picks the function and address, the rest is the reply payload.
// Results must be one of the documented values and data must come from the
// reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::mbopc;
  if (size == 0) return 0;
  static constexpr int functions[] = {1, 2, 3, 4, 5, 6, 15, 16};
  auto op = modbus_operation::create(functions[data[0] % 8]);
  op.set_slave(data[0] >> 3);
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  const int address = (data[0] & 0x80) ? -1 : 1;
  const int result = op.decode_reply(payload, address);
  const bool exception = result <= -op_exception_base && result >= -(op_exception_base + 255);
  if (result != 0 && result != op_bad_reply && result != op_bad_function && !exception) {
    std::abort();
  }
  if (result == 0 && op.function() <= 4) {
    if (op.data().size() + 3 != payload.size()) std::abort();
  }
  byte_vector request;
  op.set_range(payload.empty() ? 0 : payload[0], 1);
  op.encode_request(request, address);
  return 0;
}
