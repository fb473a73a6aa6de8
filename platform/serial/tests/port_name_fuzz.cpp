#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/serial/port_map.h"
#include "platform/serial/sim_device.h"

// Port names and map overrides come from users and the environment: any
// text must parse without crashing, and what parses must name itself again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::serial;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto n = parseComName(text)) {
    if (*n < 1 || *n > kMaxComNumber || parseComName(comName(*n)) != n) std::abort();
  }
  for (const auto& [number, device] : parsePortMapOverride(text)) {
    if (number < 1 || number > kMaxComNumber) std::abort();
    if (device.find(';') != std::string::npos) std::abort();
  }
  if (const auto sim = parseSimName(text)) {
    if (sim->kind.empty() || sim->kind.find('?') != std::string::npos) std::abort();
  }
  return 0;
}
