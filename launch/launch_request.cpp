/*
 * Turns argv into a LaunchRequest: "--help" in first place gives Help, one leading "--" is
 * skipped, and a missing or empty name gives NothingToStart.
 */
#include "launch/launch_request.h"

#include <string_view>

namespace kelm::launch {

Parsed parseLaunchArguments(int argc, const char* const* argv, LaunchRequest& request) {
  int first = 1;
  if (argc > first && std::string_view(argv[first]) == "--help") return Parsed::Help;
  if (argc > first && std::string_view(argv[first]) == "--") ++first;
  if (argc <= first || argv[first][0] == '\0') return Parsed::NothingToStart;
  request.program = argv[first];
  request.arguments.assign(argv + first + 1, argv + argc);
  return Parsed::Start;
}

}  // namespace kelm::launch
