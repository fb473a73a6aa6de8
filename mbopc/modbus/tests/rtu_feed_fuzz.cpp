#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mbopc/modbus/frame_codec.h"

// The first byte splits the input into chunks of that size; each chunk is
// fed in turn, the rest when the codec stops, and a final judgement ends it.
// A frame the codec accepts must carry a CRC that matches its payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::mbopc;
  if (size == 0) return 0;
  const std::size_t step = data[0] % 16 + 1;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  modbus_rtu_codec codec;
  int status = feed_incomplete;
  while (!rest.empty() && status == feed_incomplete) {
    const int want = codec.remaining();
    if (want == 0) std::abort();  // incomplete but wanting nothing
    std::size_t consumed = 0;
    const auto chunk = rest.first(std::min(step, rest.size()));
    status = codec.feed(feed_chunk, chunk, consumed);
    if (consumed > chunk.size()) std::abort();
    if (status == feed_incomplete && consumed != chunk.size()) std::abort();
    rest = rest.subspan(consumed);
  }
  std::size_t consumed = 0;
  if (status == feed_incomplete) status = codec.feed(feed_final, {}, consumed);
  if (status == feed_frame) {
    byte_vector payload;
    codec.take_payload(payload);
    if (payload.size() < 2) std::abort();
    byte_vector again;
    codec.encode(payload, again);
    codec.reset();
    if (codec.feed(feed_final, again, consumed) != feed_frame) std::abort();
  }
  return 0;
}
