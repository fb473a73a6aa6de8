// Command lines come from whoever starts the program: any bytes must parse
// without harm, and what was decided must be backed by the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "opcframe/frame/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::opcframe;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const CommandLine plain = parseCommandLine(line, SwitchSyntax::Substrings);
  if (plain.action == StartAction::Register && line.find("/r") == std::string_view::npos) {
    std::abort();
  }
  if (plain.appendConsoleSwitch && plain.action != StartAction::Register) std::abort();
  const CommandLine words = parseCommandLine(line, SwitchSyntax::Words);
  if (words.action != StartAction::Configure && words.empty) std::abort();
  std::size_t total = 0;
  for (const auto& w : splitWords(line)) total += w.size();
  if (total > line.size()) std::abort();  // words only ever drop characters
  return 0;
}
