// Any bytes must parse to a result or a line number, never crash; what
// parses must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry/reg_file.h"

namespace {

void check(std::string_view bytes) {
  using namespace kelm::registry;
  RegFileParse parsed = parseRegFile(bytes);
  if (!parsed.ok()) return;
  std::vector<RegFileKey> keys;
  for (const auto& e : parsed.entries) {
    if (e.kind == RegFileEntry::Kind::Key) keys.push_back({e.hive, e.keyPath, {}});
    if (e.kind == RegFileEntry::Kind::SetValue && !keys.empty()) {
      keys.back().values.push_back({e.valueName, e.value});
    }
  }
  const std::string again = formatRegFile(keys, RegFormat::Regedit5);
  if (!parseRegFile(again).ok()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  // Behind a valid header and key, so random bytes reach the line parser.
  check("REGEDIT4\n[HKCU\\S]\n" + std::string(bytes));
  return 0;
}
