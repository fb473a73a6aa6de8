// A description file (split in two at its first byte's value, so that state
// carried from one file into the next is exercised) through the scanner and
// parser into a catalogue.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cfgstudio/description/catalogue_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::cfgstudio::description;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::vector<DescriptionFile> files = {{"a.cfg", bytes.substr(0, cut)},
                                              {"b.cfg", bytes.substr(cut)}};
  ModuleCatalogue catalogue;
  std::size_t messages = 0;
  loadDescriptions(files, catalogue, [&](std::string_view) { ++messages; });
  for (const ModuleDescription& m : catalogue.modules) {
    if (m.id != -1 && catalogue.findModule(m.id) < 0) __builtin_trap();
  }
  return 0;
}
