#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mbopc/modbus/frame_codec.h"

// Feeds the input in chunks sized by its first byte; an accepted frame must
// encode back to a frame the codec accepts with the same payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::mbopc;
  if (size == 0) return 0;
  const std::size_t step = data[0] % 32 + 1;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  modbus_ascii_codec codec;
  int status = feed_incomplete;
  while (!rest.empty() && status == feed_incomplete) {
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
    if (codec.feed(feed_chunk, again, consumed) != feed_frame) std::abort();
    byte_vector decoded;
    codec.take_payload(decoded);
    if (decoded != payload) std::abort();
  }
  return 0;
}
