#pragma once
// What the launcher was asked to start: the program and its arguments,
// unchanged and in order, as they follow the launcher's own name.
#include <string>
#include <vector>

namespace kelm::launch {

struct LaunchRequest {
  std::string program;
  std::vector<std::string> arguments;
};

enum class Parsed { Start, Help, NothingToStart };

// argv[0] is the launcher itself. "--help" alone asks for the usage text;
// "--" in first place lets a program whose name starts with "--" through.
Parsed parseLaunchArguments(int argc, const char* const* argv, LaunchRequest& request);

}  // namespace kelm::launch
