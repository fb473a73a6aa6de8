#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rs485opc/config/oxw_file.h"

// Any document either imports into a configuration that exports and
// imports again unchanged, or is refused with a reason and no change.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::rs485;
  const std::string doc(reinterpret_cast<const char*>(data), size);
  _DriverCfg cfg;
  std::string reason;
  if (!importOxw(doc, cfg, reason)) {
    if (reason.empty() || !(cfg == _DriverCfg{})) std::abort();
    return 0;
  }
  _DriverCfg again;
  if (!importOxw(exportOxw(cfg), again, reason) || !(again == cfg)) std::abort();
  return 0;
}
