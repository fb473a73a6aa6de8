/*
 * Helpers a server's main calls before its frame runs: spotting a help request, stripping --trace
 * from the arguments the endpoint parser leaves, parsing --port and --address over the stored
 * setting, and building the FrameEnvironment whose units listen on the chosen endpoint.
 * serverEndpointArguments and programEnvironment both take the stored endpoint from
 * readEndpointSetting.
 */
#include "opcframe/frame/program_environment.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string_view>

#include "opcframe/frame/command_line.h"

namespace kelm::opcframe {

bool wantsHelp(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

std::string frameCommandLine(const std::vector<std::string>& arguments, bool* trace) {
  std::vector<const char*> rest;
  for (const std::string& a : arguments) {
    if (trace != nullptr && a == "--trace")
      *trace = true;
    else
      rest.push_back(a.c_str());
  }
  // rest still begins with the program name, which joinArguments skips.
  return joinArguments(static_cast<int>(rest.size()), rest.data());
}

EndpointArguments serverEndpointArguments(const ServerProfile& profile, int argc,
                                          const char* const* argv) {
  EndpointArguments arguments = parseEndpointArguments(argc, argv, readEndpointSetting(profile));
  if (!arguments.error.empty()) {
    // The error is printed here but arguments is still returned; the caller decides whether to
    // stop.
    std::fprintf(stderr, "%s: %s\n", profile.programName.c_str(), arguments.error.c_str());
  }
  return arguments;
}

std::string runningProgramPath(const char* argv0) {
  char path[PATH_MAX];
  // readlink adds no terminator, so the string is built from its length n; one byte of the buffer
  // is held back.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return argv0;
  return std::string(path, static_cast<std::size_t>(n));
}

FrameEnvironment programEnvironment(const ServerProfile& profile, ClassStore& classes,
                                    const std::optional<EndpointSetting>& override,
                                    const char* argv0) {
  // The argument to value_or is evaluated before the call, so the registry is read even when
  // override holds a value.
  const EndpointSetting endpoint = override.value_or(readEndpointSetting(profile));
  FrameEnvironment environment;
  environment.programPath = runningProgramPath(argv0);
  environment.registration.store = &classes;
  environment.registration.units.baseName = "kelm-" + profile.programName;
  environment.registration.units.listenAddress = endpoint.address;
  environment.registration.units.port = endpoint.port;
  return environment;
}

}  // namespace kelm::opcframe
