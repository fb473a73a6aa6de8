#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text/codepage.h"

// Decoding then encoding any bytes must give the same bytes back except
// where the code page leaves a byte undefined; UTF-8 paths must not crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::text;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (Codepage cp : {Codepage::Cp1251, Codepage::Cp866, Codepage::Koi8r}) {
    bool lossy = false;
    const std::string utf8 = toUtf8(bytes, cp, &lossy);
    if (!isValidUtf8(utf8)) std::abort();
    if (!lossy && fromUtf8(utf8, cp) != bytes) std::abort();
    fromUtf8(bytes, cp);
  }
  if (utf8ToUtf16(utf16ToUtf8(utf8ToUtf16(bytes))) != utf8ToUtf16(bytes)) std::abort();
  return 0;
}
