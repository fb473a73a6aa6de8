// The updater's readers of outside text: the address file, plc.ini, the
// kernel image's target version marker and the boot loader's format report.
// Whatever they are fed, they return and what they return holds together.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fwupdate/flow/setup_files.h"
#include "fwupdate/link/address_file.h"
#include "fwupdate/link/boot_dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::fwupdate;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto mac = parseMacWord(text)) {
    for (const std::string& octet : *mac) {
      if (octet.size() != 2) __builtin_trap();
    }
    // What was read is written and read back the same.
    const std::string file = formatAddressFile(*mac, parseIpWord(text).value_or(IpOctets{}));
    if (parseMacWord(file) != mac) __builtin_trap();
  }
  parsePlcIni(text);
  if (auto version = findTargetVersion(text)) {
    if (version->find(' ') != std::string::npos) __builtin_trap();
  }
  formatReport(text);
  portNumberOf(text);
  return 0;
}
