/*
 * Fuzzes reception. The first input byte picks the listen flag, the last-request flag and whether
 * the last request hash is the error-answer hash. The rest goes once to parseLine, whose accepted
 * frames must rebuild to the same line. It then goes character by character through a
 * FrameAssembler into a ListenCache, whose entries are finally looked up.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rs485opc/bus/frame.h"
#include "rs485opc/bus/line_parser.h"
#include "rs485opc/bus/listen_cache.h"

using namespace kelm::rs485;

namespace {

// A frame the parser accepted must be exactly what the frame builder makes
// of its fields.
void checkRoundTrip(std::string_view line, const BusFrame& f) {
  // At most eight data bytes fit in a line of kMaxLineLength, so a larger count aborts.
  if (f.count > 8) std::abort();
  std::string rebuilt(1, kFrameStart);
  std::uint8_t bytes[kMaxFrameData + 6];
  std::size_t n = 0;
  bytes[n++] = static_cast<std::uint8_t>(f.address >> 3);
  bytes[n++] =
      static_cast<std::uint8_t>((f.address & 7u) << 5 | (f.request ? 0x10u : 0u) | f.count);
  bytes[n++] = static_cast<std::uint8_t>(f.hash >> 8);
  bytes[n++] = static_cast<std::uint8_t>(f.hash);
  for (std::size_t i = 0; i < f.count; ++i) bytes[n++] = f.data[i];
  const auto sum = frameChecksum({bytes, n});
  bytes[n++] = static_cast<std::uint8_t>(sum >> 8);
  bytes[n++] = static_cast<std::uint8_t>(sum);
  const std::string encoded = encodeFrameCharacters({bytes, n});
  // The carriage return is cut off, because parseLine is given the line without it.
  if (encoded.substr(0, encoded.size() - 1) != line) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ParseContext context;
  context.listenMode = (data[0] & 1) != 0;
  context.lastRequest = (data[0] & 2) != 0;
  context.lastRequestHash = (data[0] & 4) != 0 ? kErrorAnswerHash : nameHash("rEAd");
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  if (const auto f = parseLine(input, context)) checkRoundTrip(input, *f);

  FrameAssembler assembler;
  ListenCache cache;
  std::uint64_t tick = 0;
  for (char c : input) {
    if (assembler.held().size() > kMaxLineLength + 1) std::abort();
    if (!assembler.feed(c, context)) continue;
    cache.store(assembler.frame(), kelm::FileTime{++tick});
  }
  for (std::size_t i = 0; i < cache.size(); ++i) {
    const auto& entry = cache.entry(i);
    if (entry.bytes().size() > 8) std::abort();
    // Low address bits that are set can only come from an 11-bit frame; any other address is taken
    // as 8-bit and shifted back.
    const bool address11 = (entry.address() & 7u) != 0;
    const int address = address11 ? entry.address() : entry.address() >> 3;
    cache.lookup("rEAd", address, address11, -1);
    cache.lookup("SP  ", address, address11, data[0]);
  }
  return 0;
}
