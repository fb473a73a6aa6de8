// Feeds arbitrary answers of any length to the instruments' answer
// decoders: every type must give one update per tag, never read outside
// the answer, and never produce a value that is not a number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "rs232opc/channels/answer_decode.h"
#include "rs232opc/channels/channel_types.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkUpdates(const std::vector<kelm::rs232::TagUpdate>& updates, std::size_t tags) {
  check(updates.size() == tags);
  for (const auto& u : updates) {
    if (u.value) check(!std::isnan(*u.value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::rs232;
  if (size < 3) return 0;
  const int type = data[0] % kTypeCount;
  const int divider = data[1] % 5 - 1;  // -1 .. 3: one below the list too
  const std::size_t split = size > 3 ? data[2] % (size - 3 + 1) : 0;
  const std::span<const std::uint8_t> rest(data + 3, size - 3);
  const auto first = rest.first(split);
  const auto second = rest.subspan(split);

  const ChannelType* t = channelType(type);
  const std::size_t tags = tagDefinitions(t->tags).size();
  if (t->family == Family::Multi) {
    checkUpdates(decodeMulti(type, {first, second, true, divider}), tags);
    checkUpdates(decodeMulti(type, {first, second, false, divider}), tags);
  } else {
    const auto a = decodeDv123(rest);
    const auto b = decodeDv306(rest);
    check(a.size() == 4 && b.size() == 7);
    checkUpdates(a, 4);
    checkUpdates(b, 7);
  }
  return 0;
}
