#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/text/codepage.h"
#include "rs485opc/bus/time_bcd.h"
#include "rs485opc/bus/value_codecs.h"

using namespace kelm::rs485;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  decodeSdot(bytes);
  decodeIeee24(bytes);
  decodeIeee32(bytes);
  readIeee32(bytes);
  decodeUnsigned(bytes);
  for (std::uint8_t code = 0; code < 9; ++code) {
    for (std::uint8_t kind = 0; kind < 3; ++kind) decodeTypeWord(code, kind, bytes);
  }
  for (int type = 0; type < kUnivBaseTypeCount + 1; ++type) {
    for (bool indexSent : {false, true}) {
      const auto r = readUnivValue(static_cast<UnivBaseType>(type), bytes, indexSent);
      if (r.reading.value && r.reading.value->type() == kelm::VT_BSTR &&
          !kelm::text::isValidUtf8(r.reading.value->asString())) {
        std::abort();
      }
    }
  }
  if (!kelm::text::isValidUtf8(timeText(bytes))) std::abort();
  bcdTenths(bytes);
  bcdCounter(bytes);
  bcdTimer(bytes);

  // Any float the bytes spell: an SDOT encoding, when there is one, is short
  // and decodes back to nearly the value.
  if (size >= 4) {
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(data[0]) << 24 |
                                         static_cast<std::uint32_t>(data[1]) << 16 |
                                         static_cast<std::uint32_t>(data[2]) << 8 | data[3]);
    if (const auto encoded = encodeSdot(v)) {
      if (encoded->empty() || encoded->size() > 3) std::abort();
      const float back = decodeSdot(*encoded);
      const float a = std::fabs(v);
      // Four decimal places at most, and a 12-bit mantissa: truncation may
      // lose up to one unit of a value just above 409.
      if (std::fabs(back - v) > a * 2.5e-3f + 1e-4f) std::abort();
    } else if (std::fabs(v) < 1048575.0f) {
      std::abort();
    }
    const auto w = encodeUnivWrite(UnivBaseType::IEEE32, kelm::Variant::r8(static_cast<double>(v)));
    if (w.data.size() != 4) std::abort();
  }
  return 0;
}
